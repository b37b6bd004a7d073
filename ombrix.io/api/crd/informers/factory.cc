/*
 * Ties the typed accessors to the generic informer factory. A caller goes from the factory through
 * the group and version objects to a kind, and each accessor ends in Kind<T>, where the type alone
 * selects both kind and version. The group and version objects hold only a plain pointer to the
 * factory, so they must not outlive it.
 */
#include "ombrix.io/api/crd/informers/factory.h"

namespace ombrix::api::crd::informers {

namespace {

// Translates the options field by field into those of the base factory. A field added to the local
// struct must be moved here too, or it is silently ignored.
kube::SharedInformerFactory::Options FactoryOptions(SharedInformerFactory::Options o) {
  kube::SharedInformerFactory::Options out;
  out.namespace_ = std::move(o.namespace_);
  out.tweak_list_options = std::move(o.tweak_list_options);
  out.custom_resync = std::move(o.custom_resync);
  out.informer_options = std::move(o.informer_options);
  return out;
}

}  // namespace

// The options are converted before the base class is constructed, so they cannot be changed
// through this constructor's argument later.
SharedInformerFactory::SharedInformerFactory(std::shared_ptr<const clientset::Interface> client,
                                             std::chrono::nanoseconds default_resync, Options options)
    : TypedInformerFactory(std::move(client), default_resync, FactoryOptions(std::move(options))) {}

KindInformer<v1::FolderTree> SharedInformerFactory::V1alpha1Informers::FolderTrees() const {
  return f_->Kind<v1::FolderTree>();
}
// Unlike the client set's accessor, this takes no namespace: the one in the options applies to the
// whole factory. With "a" there, the informer sees only the objects of "a".
KindInformer<v1::FoldersAuthz> SharedInformerFactory::V1alpha1Informers::FoldersAuthzes() const {
  return f_->Kind<v1::FoldersAuthz>();
}
KindInformer<v1::GProductNavigator> SharedInformerFactory::V1alpha1Informers::GProductNavigators() const {
  return f_->Kind<v1::GProductNavigator>();
}
KindInformer<v1::GProductProxy> SharedInformerFactory::V1alpha1Informers::GProductProxies() const {
  return f_->Kind<v1::GProductProxy>();
}
KindInformer<v1::GProductResourcePermissions> SharedInformerFactory::V1alpha1Informers::GProductResourcePermissionses() const {
  return f_->Kind<v1::GProductResourcePermissions>();
}
// v1::GProductResource and v2::GProductResource are different types, so this informer and the
// v1alpha2 one below are separate, each with its own cache.
KindInformer<v1::GProductResource> SharedInformerFactory::V1alpha1Informers::GProductResources() const {
  return f_->Kind<v1::GProductResource>();
}
KindInformer<v1::GProductVersion> SharedInformerFactory::V1alpha1Informers::GProductVersions() const {
  return f_->Kind<v1::GProductVersion>();
}
KindInformer<v1::OmbrixConfig> SharedInformerFactory::V1alpha1Informers::OmbrixConfigs() const {
  return f_->Kind<v1::OmbrixConfig>();
}
KindInformer<v1::OmbrixPredefinedRole> SharedInformerFactory::V1alpha1Informers::OmbrixPredefinedRoles() const {
  return f_->Kind<v1::OmbrixPredefinedRole>();
}
// When the factory covers every namespace, a caller narrows to one through the lister's
// Namespace(ns), not here.
KindInformer<v1::OmbrixRoles> SharedInformerFactory::V1alpha1Informers::OmbrixRoleses() const {
  return f_->Kind<v1::OmbrixRoles>();
}
KindInformer<v1::MembersRoles> SharedInformerFactory::V1alpha1Informers::MembersRoleses() const {
  return f_->Kind<v1::MembersRoles>();
}
KindInformer<v1::NavigatorCategory> SharedInformerFactory::V1alpha1Informers::NavigatorCategories() const {
  return f_->Kind<v1::NavigatorCategory>();
}
KindInformer<v1::Workspace> SharedInformerFactory::V1alpha1Informers::Workspaces() const {
  return f_->Kind<v1::Workspace>();
}
// The v2 type is what makes this the v1alpha2 informer; with v1 the code would not match the
// declared return type.
KindInformer<v2::GProductResource> SharedInformerFactory::V1alpha2Informers::GProductResources() const {
  return f_->Kind<v2::GProductResource>();
}

}  // namespace ombrix::api::crd::informers
