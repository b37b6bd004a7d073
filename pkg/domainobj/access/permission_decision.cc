/*
 * Only the caller's admin flag decides; a platform role alone does not count.
 */
#include "pkg/domainobj/access/permission_decision.h"

namespace vorn::domainobj::access {

bool HoldsEveryPermission(const keys::Caller& caller) { return caller.admin; }

}  // namespace vorn::domainobj::access
