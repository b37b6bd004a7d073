// The API-permission table of the committed seed, as the gateway reads it.
#pragma once

#include "absl/status/statusor.h"
#include "pkg/portune/authorization/api_permission.h"

namespace vorn::e2e {

absl::StatusOr<portune::authorization::APIPermissions> SeededPermissionTable();

}  // namespace vorn::e2e
