// What the door's authorization of an administrator's call costs when this
// thread named the token's caller just before (a client's next call)
// against naming it afresh, the reading the kept callers save; and when
// the SDK tells a version of its answers, so that the thread keeps the
// decision itself.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "pkg/portune/authorization/access_decision.h"
#include "pkg/portune/testing/fake_authz.h"
#include "pkg/portune/testing/fake_workspace_sdk.h"
#include "pkg/utils/textconv/base64url.h"

namespace vorn::portune::authorization {
namespace {

struct Door {
  explicit Door(bool versioned) {
    if (versioned) sdk->answers_version = ::ombrix::api::wssdk::v1alpha1::types::AnswersVersion{1, 1, 1, 1, 1};
    for (int i = 0; i < 256; ++i) {
      const std::string jwt = "e30." +
                              utils::textconv::EncodeRawURLBase64(R"({"preferred_username":"user-)" + std::to_string(i) +
                                                                  R"(","sub":")" + std::to_string(i) +
                                                                  R"(","groups":["dev","ops"],"exp":1900000000})") +
                              ".c2lnbmF0dXJl";
      sdk->SetUser(jwt, {.global_roles = {"admin"}});
      tokens.push_back("Bearer " + jwt);
    }
    auto cm = std::make_shared<portune::testing::FakeConfigMapReader>();
    cm->Set(std::string("apiPermissions: []\n"));
    validation = std::make_shared<OmbrixValidation>(APIPermissionStore(cm, "vorn-system", "api-permission-config"),
                                                    portune::testing::GatewayView(sdk),
                                                    std::make_shared<portune::testing::FakeTokenVerifier>());
    if (!validation->WaitUntilReady(std::chrono::seconds(10))) std::abort();
  }
  std::shared_ptr<portune::testing::FakeWorkspaceSDK> sdk = std::make_shared<portune::testing::FakeWorkspaceSDK>();
  std::shared_ptr<OmbrixValidation> validation;
  std::vector<std::string> tokens;
};

const Door& TheDoor() {
  static const Door* door = new Door(false);
  return *door;
}

const Door& TheVersionedDoor() {
  static const Door* door = new Door(true);
  return *door;
}

void Authorize(const Door& door, const std::string& token) {
  AccessRequest request{.method = "GET", .path_segments = {"", "apis", "core.vorn.io", "v1beta1", "edgeunits", "u1"},
                        .authorization = token};
  domainobj::keys::CallMetadata identity;
  std::shared_ptr<const domainobj::keys::Caller> caller;
  benchmark::DoNotOptimize(AuthorizeAccess(*door.validation, request, &identity, &caller));
}

void BM_AuthorizeTokenNamedJustBefore(benchmark::State& state) {
  const Door& door = TheDoor();
  for (auto _ : state) Authorize(door, door.tokens.front());
}
BENCHMARK(BM_AuthorizeTokenNamedJustBefore)->ThreadRange(1, 8);

void BM_AuthorizeKeptDecision(benchmark::State& state) {
  const Door& door = TheVersionedDoor();
  for (auto _ : state) Authorize(door, door.tokens.front());
}
BENCHMARK(BM_AuthorizeKeptDecision)->ThreadRange(1, 8);

// More tokens in turn than a thread keeps: every caller is named afresh.
void BM_AuthorizeTokenNamedAfresh(benchmark::State& state) {
  const Door& door = TheDoor();
  size_t next = 0;
  for (auto _ : state) {
    Authorize(door, door.tokens[next]);
    next = (next + 1) % door.tokens.size();
  }
}
BENCHMARK(BM_AuthorizeTokenNamedAfresh)->ThreadRange(1, 8);

}  // namespace
}  // namespace vorn::portune::authorization
