/*
 * Joins group and version; an empty group gives "v1", not "/v1".
 */
#include "pkg/integration/crds/schema.h"

namespace vorn::integration::crds {

std::string GroupVersionKind::APIVersion() const { return group.empty() ? version : group + "/" + version; }

}  // namespace vorn::integration::crds
