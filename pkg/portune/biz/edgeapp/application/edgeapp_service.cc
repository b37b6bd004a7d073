/*
 * Compares major, minor, then patch: 1.16.1 and 2.0.0 pass, 1.16.0 and 0.20.5 do not.
 */
#include "pkg/portune/biz/edgeapp/application/edgeapp_service.h"

namespace vorn::portune::biz::edgeapp {

bool OverridesEverything(const overridemanager::SemanticVersion& v) {
  if (v.major != 1) return v.major > 1;
  return v.minor > 16 || (v.minor == 16 && v.patch > 0);
}

}  // namespace vorn::portune::biz::edgeapp
