#include "sandbox/crds/register.h"

#include "ombrix.io/api/crd/v1alpha1/types.h"
#include "ombrix.io/api/crd/v1alpha2/types.h"
#include "staging/src/vorn.io/api/crds/batch/v1alpha1/types.h"
#include "staging/src/vorn.io/api/crds/core/v1alpha1/types.h"
#include "staging/src/vorn.io/api/crds/core/v1beta1/types.h"

namespace vorn::sandbox::crds {

namespace {

template <class T>
void Register(kube::ApiServer& server) {
  server.RegisterEverywhere(kube::ResourceType::FromInfo(kubeclient::ResourceTraits<T>::kInfo));
}

}  // namespace

void RegisterProductResources(kube::ApiServer& server) {
  namespace core = api::crds::core;
  namespace batch = api::crds::batch;
  Register<core::v1beta1::EdgeUnit>(server);
  Register<core::v1alpha1::EdgeUnit>(server);
  Register<core::v1alpha1::EdgeUnitResourcePolicy>(server);
  Register<batch::v1alpha1::BatchEdgeNode>(server);
  Register<batch::v1alpha1::SingleJoinConfig>(server);
}

void RegisterOmbrixResources(kube::ApiServer& server) {
  namespace v1 = ombrix::api::crd::v1alpha1;
  Register<v1::FoldersAuthz>(server);
  Register<v1::FolderTree>(server);
  Register<v1::OmbrixConfig>(server);
  Register<v1::OmbrixPredefinedRole>(server);
  Register<v1::OmbrixRoles>(server);
  Register<v1::GProductNavigator>(server);
  Register<v1::GProductProxy>(server);
  Register<v1::GProductResource>(server);
  Register<v1::GProductResourcePermissions>(server);
  Register<v1::GProductVersion>(server);
  Register<v1::MembersRoles>(server);
  Register<v1::NavigatorCategory>(server);
  Register<v1::Workspace>(server);
  Register<ombrix::api::crd::v1alpha2::GProductResource>(server);
}

}  // namespace vorn::sandbox::crds
