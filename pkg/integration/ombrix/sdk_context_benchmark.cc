// What handing a call to an SDK costs: the door's call (its token, and the
// caller it verified) and the call audit's (the whole metadata of a REST
// call) in the SDKs' form.
#include <benchmark/benchmark.h>

#include <string>

#include "pkg/domainobj/keys/caller.h"
#include "pkg/integration/ombrix/sdk_context.h"

namespace vorn::integration::ombrix {
namespace {

namespace keys = domainobj::keys;

keys::CallContext DoorCall() {
  // A token of the sandbox's size.
  const std::string token = "Bearer " + std::string(620, 'x');
  keys::CallContext ctx;
  ctx.metadata.Add(keys::kAuthorization, token);
  ctx.identity = std::make_shared<const ::vorn::domainobj::keys::CallIdentity>(std::make_shared<const keys::Caller>(
      keys::Caller{.authorization = token, .user = "user", .groups = {"dev", "ops"}, .verified = true, .id = "id-user"}));
  return ctx;
}

void BM_SDKContextOfTheDoorsQuestion(benchmark::State& state) {
  const keys::CallContext ctx = DoorCall();
  for (auto _ : state) benchmark::DoNotOptimize(SDKContext(ctx));
}
BENCHMARK(BM_SDKContextOfTheDoorsQuestion);

void BM_SDKContextOfTheAuditedCall(benchmark::State& state) {
  keys::CallContext ctx = DoorCall();
  for (auto [key, value] : {std::pair{"api-path", "/apis/core.vorn.io/v1beta1/edgeunits/u1"}, {"audit", "vorn"},
                            {"audit-user-agent", "curl/7.88.1"}, {"is-admin", "false"}, {"is-platform-role", "false"},
                            {"workspaces-ids", "1"}, {"x-real-ip", "127.0.0.1"}}) {
    ctx.metadata.Add(key, value);
  }
  for (auto _ : state) benchmark::DoNotOptimize(SDKContext(ctx));
}
BENCHMARK(BM_SDKContextOfTheAuditedCall);

}  // namespace
}  // namespace vorn::integration::ombrix
