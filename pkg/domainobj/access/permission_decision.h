// Who holds a permission whatever the permission table and the roles say:
// an administrator holds every one. No route's permission is asked of it,
// and the permissions it holds are all there are.
#pragma once

#include "pkg/domainobj/keys/caller.h"

namespace vorn::domainobj::access {

bool HoldsEveryPermission(const keys::Caller& caller);

}  // namespace vorn::domainobj::access
