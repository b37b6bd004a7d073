#include "test/e2e/sandbox/seed_table.h"

#include <cstdlib>

#include "sandbox/kube/api_server.h"
#include "sandbox/kube/seed.h"

namespace vorn::e2e {

absl::StatusOr<portune::authorization::APIPermissions> SeededPermissionTable() {
  auto kube = sandbox::kube::ApiServer::Start({});
  if (!kube.ok()) return kube.status();
  const char* source = std::getenv("PORTUNE_SOURCE_DIR");
  if (!source) return absl::FailedPreconditionError("PORTUNE_SOURCE_DIR is not set");
  if (auto st = sandbox::kube::LoadSeedDirectory(**kube, std::string(source) + "/sandbox/seed/kube"); !st.ok()) return st;
  auto& mgmt = (*kube)->Management();
  auto cm = mgmt.Get(*mgmt.Find("", "v1", "configmaps"), "vorn-system", "api-permission-config");
  if (cm.code != 200) return absl::NotFoundError("no api-permission-config in the seed");
  return portune::authorization::ParseWithYAML(cm.body["data"]["config.yaml"].get<std::string>());
}

}  // namespace vorn::e2e
