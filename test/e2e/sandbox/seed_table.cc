/*
 * Reads the role permissions and the API permission table out of the seed files by loading them
 * into an in-process API server and fetching the objects back. Each reader starts its own server
 * through SeededServer and drops it on return, so the two share no state. GlobGrants stands apart
 * and matches a permission against a glob.
 */
#include "test/e2e/sandbox/seed_table.h"

#include <cstdlib>

#include "sandbox/kube/api_server.h"
#include "sandbox/kube/seed.h"

namespace vorn::e2e {
namespace {

absl::StatusOr<std::unique_ptr<sandbox::kube::ApiServer>> SeededServer() {
  auto kube = sandbox::kube::ApiServer::Start({});
  if (!kube.ok()) return kube.status();
  // The seed is found through the environment, so PORTUNE_SOURCE_DIR must name the source root.
  const char* source = std::getenv("PORTUNE_SOURCE_DIR");
  if (!source) return absl::FailedPreconditionError("PORTUNE_SOURCE_DIR is not set");
  if (auto st = sandbox::kube::LoadSeedDirectory(**kube, std::string(source) + "/sandbox/seed/kube"); !st.ok()) return st;
  return kube;
}

}  // namespace

absl::StatusOr<std::map<std::string, std::vector<std::string>>> SeededRolePermissions() {
  auto kube = SeededServer();
  if (!kube.ok()) return kube.status();
  // A reference into the server that `kube` owns, so it must not outlive this function.
  auto& mgmt = (*kube)->Management();
  auto roles = mgmt.Get(*mgmt.Find("ombrix.io", "v1alpha1", "ombrixroleses"), "ombrix-system", "ombrix-roles");
  if (roles.code != 200) return absl::NotFoundError("no ombrix-roles in the seed");
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& role : roles.body["status"]["roles"]) {
    // A role without permissions maps to an empty list, and a later role of the same name replaces
    // the earlier one.
    out[role.value("name", "")] = role.value("permissions", std::vector<std::string>{});
  }
  return out;
}

bool GlobGrants(std::string_view glob, std::string_view permission) {
  // Classic "*" matching with one point to return to.
  size_t g = 0, p = 0, star = std::string_view::npos, mark = 0;
  while (p < permission.size()) {
    if (g < glob.size() && glob[g] == '*') {
      // The star first matches nothing; `star` and `mark` record where to resume if that fails.
      star = g++;
      mark = p;
    } else if (g < glob.size() && glob[g] == permission[p]) {
      ++g, ++p;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest star takes one more character and matching restarts behind it.
      // For "a*c" against "abcc", the star first takes "b", then "bc", and the last "c" completes
      // the match.
      g = star + 1;
      p = ++mark;
    } else {
      return false;
    }
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  // Leftover glob text other than stars means no match: "ab*" grants "ab", but "abc" doesn't.
  return g == glob.size();
}

absl::StatusOr<portune::authorization::APIPermissions> SeededPermissionTable() {
  auto kube = SeededServer();
  if (!kube.ok()) return kube.status();
  auto& mgmt = (*kube)->Management();
  auto cm = mgmt.Get(*mgmt.Find("", "v1", "configmaps"), "vorn-system", "api-permission-config");
  if (cm.code != 200) return absl::NotFoundError("no api-permission-config in the seed");
  return portune::authorization::ParseWithYAML(cm.body["data"]["config.yaml"].get<std::string>());
}

}  // namespace vorn::e2e
