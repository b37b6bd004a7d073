// The API-permission table of the committed seed, as the gateway reads it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "pkg/portune/authorization/api_permission.h"

namespace vorn::e2e {

absl::StatusOr<portune::authorization::APIPermissions> SeededPermissionTable();

// The permissions of each seeded role, by role name, as the seed lists them
// (globs where only "*" is special).
absl::StatusOr<std::map<std::string, std::vector<std::string>>> SeededRolePermissions();

// Whether a role's permission glob grants `permission`.
bool GlobGrants(std::string_view glob, std::string_view permission);

}  // namespace vorn::e2e
