// The users the launcher signs tokens for, and what the seeded
// global-management data (the ombrix objects of seed/kube) lets each do, as
// the launcher reports it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "sandbox/launcher/sandbox_tokens.h"

namespace vorn::sandbox::launcher {

// In the order of the report: the administrator and the plain user first.
const std::vector<SandboxUser>& SeededUsers();

// The key of the user's token in sandbox.env after "VORN_SANDBOX_": "TOKEN_WHOLE".
std::string TokenEnvKey(const SandboxUser& user);

struct SeededAccess {
  // User name -> one line of what it may do, e.g. "workspace 11 whole-team
  // (edge-1 whole): workspace-editor, reads and writes"; a user the seed
  // names nowhere gets "nothing: no role, no workspace".
  std::map<std::string, std::string> users;
  // One line for each object left out, as portune leaves it out: a
  // workspace whose name is no id.
  std::vector<std::string> warnings;
};

// Read from the YAML files directly in kube_seed_dir.
absl::StatusOr<SeededAccess> DescribeAccess(const std::string& kube_seed_dir, const std::vector<SandboxUser>& users);

}  // namespace vorn::sandbox::launcher
