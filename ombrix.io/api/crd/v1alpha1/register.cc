#include "ombrix.io/api/crd/v1alpha1/register.h"

#include "ombrix.io/api/crd/v1alpha1/types.h"

namespace ombrix::api::crd::v1alpha1 {

absl::Status AddToScheme(vorn::integration::kuberecord::Scheme& scheme) {
  static const vorn::integration::kuberecord::SchemeBuilder builder{[](vorn::integration::kuberecord::Scheme& s) {
    return s.AddKnownKinds<FoldersAuthz, FolderTree, OmbrixConfig, OmbrixPredefinedRole, OmbrixRoles, GProductNavigator,
                           GProductProxy, GProductResource, GProductResourcePermissions, GProductVersion, MembersRoles,
                           NavigatorCategory, Workspace>(SchemeGroupVersion);
  }};
  return builder.AddToScheme(scheme);
}

vorn::integration::kuberecord::GroupResource Resource(std::string_view resource) {
  return {SchemeGroupVersion.group, std::string(resource)};
}

}  // namespace ombrix::api::crd::v1alpha1
