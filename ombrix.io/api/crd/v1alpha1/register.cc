/*
 * Adds the kinds of this API version to a scheme under one group and version, and builds resource
 * names qualified with that group.
 */
#include "ombrix.io/api/crd/v1alpha1/register.h"

#include "ombrix.io/api/crd/v1alpha1/types.h"

namespace ombrix::api::crd::v1alpha1 {

absl::Status AddToScheme(vorn::kubeclient::Scheme& scheme) {
  // Built once, on the first call. The lambda captures nothing and gets the scheme as an argument,
  // so one builder serves every scheme.
  static const vorn::kubeclient::SchemeBuilder builder{[](vorn::kubeclient::Scheme& s) {
    return s.AddKnownKinds<FoldersAuthz, FolderTree, OmbrixConfig, OmbrixPredefinedRole, OmbrixRoles, GProductNavigator,
                           GProductProxy, GProductResource, GProductResourcePermissions, GProductVersion, MembersRoles,
                           NavigatorCategory, Workspace>(SchemeGroupVersion);
  }};
  return builder.AddToScheme(scheme);
}

vorn::kubeclient::GroupResource Resource(std::string_view resource) {
  return {SchemeGroupVersion.group, std::string(resource)};
}

}  // namespace ombrix::api::crd::v1alpha1
