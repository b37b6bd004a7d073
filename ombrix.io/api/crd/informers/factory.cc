#include "ombrix.io/api/crd/informers/factory.h"

#include <functional>

namespace ombrix::api::crd::informers {

namespace {

kube::SharedInformerFactory::Options FactoryOptions(SharedInformerFactory::Options o) {
  kube::SharedInformerFactory::Options out;
  out.namespace_ = std::move(o.namespace_);
  out.tweak_list_options = std::move(o.tweak_list_options);
  out.custom_resync = std::move(o.custom_resync);
  out.informer_options = std::move(o.informer_options);
  return out;
}

}  // namespace

SharedInformerFactory::SharedInformerFactory(std::shared_ptr<const clientset::Interface> client,
                                             std::chrono::nanoseconds default_resync, Options options)
    : client_(std::move(client)),
      namespace_(options.namespace_),
      factory_(default_resync, FactoryOptions(std::move(options))) {}

template <class T>
KindInformer<T> SharedInformerFactory::Kind(
    std::function<kube::TypedClient<T>(const clientset::Interface&, const std::string& ns)> client) {
  return KindInformer<T>(
      &factory_, [c = client_, client = std::move(client)](const std::string& ns) { return client(*c, ns); },
      namespace_);
}

using Client = clientset::Interface;

KindInformer<v1::FolderTree> SharedInformerFactory::V1alpha1Informers::FolderTrees() const {
  return f_->Kind<v1::FolderTree>([](const Client& c, const std::string& ns) { return c.OmbrixV1alpha1().FolderTrees(ns); });
}
KindInformer<v1::FoldersAuthz> SharedInformerFactory::V1alpha1Informers::FoldersAuthzes() const {
  return f_->Kind<v1::FoldersAuthz>(
      [](const Client& c, const std::string& ns) { return c.OmbrixV1alpha1().FoldersAuthzes(ns); });
}
KindInformer<v1::GProductNavigator> SharedInformerFactory::V1alpha1Informers::GProductNavigators() const {
  return f_->Kind<v1::GProductNavigator>(
      [](const Client& c, const std::string&) { return c.OmbrixV1alpha1().GProductNavigators(); });
}
KindInformer<v1::GProductProxy> SharedInformerFactory::V1alpha1Informers::GProductProxies() const {
  return f_->Kind<v1::GProductProxy>(
      [](const Client& c, const std::string&) { return c.OmbrixV1alpha1().GProductProxies(); });
}
KindInformer<v1::GProductResourcePermissions> SharedInformerFactory::V1alpha1Informers::GProductResourcePermissionses() const {
  return f_->Kind<v1::GProductResourcePermissions>(
      [](const Client& c, const std::string&) { return c.OmbrixV1alpha1().GProductResourcePermissionses(); });
}
KindInformer<v1::GProductResource> SharedInformerFactory::V1alpha1Informers::GProductResources() const {
  return f_->Kind<v1::GProductResource>(
      [](const Client& c, const std::string&) { return c.OmbrixV1alpha1().GProductResources(); });
}
KindInformer<v1::GProductVersion> SharedInformerFactory::V1alpha1Informers::GProductVersions() const {
  return f_->Kind<v1::GProductVersion>(
      [](const Client& c, const std::string&) { return c.OmbrixV1alpha1().GProductVersions(); });
}
KindInformer<v1::OmbrixConfig> SharedInformerFactory::V1alpha1Informers::OmbrixConfigs() const {
  return f_->Kind<v1::OmbrixConfig>([](const Client& c, const std::string&) { return c.OmbrixV1alpha1().OmbrixConfigs(); });
}
KindInformer<v1::OmbrixPredefinedRole> SharedInformerFactory::V1alpha1Informers::OmbrixPredefinedRoles() const {
  return f_->Kind<v1::OmbrixPredefinedRole>(
      [](const Client& c, const std::string&) { return c.OmbrixV1alpha1().OmbrixPredefinedRoles(); });
}
KindInformer<v1::OmbrixRoles> SharedInformerFactory::V1alpha1Informers::OmbrixRoleses() const {
  return f_->Kind<v1::OmbrixRoles>(
      [](const Client& c, const std::string& ns) { return c.OmbrixV1alpha1().OmbrixRoleses(ns); });
}
KindInformer<v1::MembersRoles> SharedInformerFactory::V1alpha1Informers::MembersRoleses() const {
  return f_->Kind<v1::MembersRoles>([](const Client& c, const std::string&) { return c.OmbrixV1alpha1().MembersRoleses(); });
}
KindInformer<v1::NavigatorCategory> SharedInformerFactory::V1alpha1Informers::NavigatorCategories() const {
  return f_->Kind<v1::NavigatorCategory>(
      [](const Client& c, const std::string&) { return c.OmbrixV1alpha1().NavigatorCategories(); });
}
KindInformer<v1::Workspace> SharedInformerFactory::V1alpha1Informers::Workspaces() const {
  return f_->Kind<v1::Workspace>([](const Client& c, const std::string&) { return c.OmbrixV1alpha1().Workspaces(); });
}
KindInformer<v2::GProductResource> SharedInformerFactory::V1alpha2Informers::GProductResources() const {
  return f_->Kind<v2::GProductResource>(
      [](const Client& c, const std::string&) { return c.OmbrixV1alpha2().GProductResources(); });
}

absl::StatusOr<GenericInformer> SharedInformerFactory::ForResource(const kube::GroupVersionResource& gvr) {
  using Get = std::function<std::shared_ptr<kube::SharedIndexInformer>(SharedInformerFactory&)>;
  auto v1 = [](auto accessor) -> Get {
    return [accessor](SharedInformerFactory& f) { return (f.Ombrix().V1alpha1().*accessor)().Informer(); };
  };
  using F = SharedInformerFactory;
  static const std::pair<kube::GroupVersionResource, Get> kMembers[] = {
      {{"ombrix.io", "v1alpha1", "foldertrees"}, v1(&F::V1alpha1Informers::FolderTrees)},
      {{"ombrix.io", "v1alpha1", "foldersauthzes"}, v1(&F::V1alpha1Informers::FoldersAuthzes)},
      {{"ombrix.io", "v1alpha1", "gproductnavigators"}, v1(&F::V1alpha1Informers::GProductNavigators)},
      {{"ombrix.io", "v1alpha1", "gproductproxies"}, v1(&F::V1alpha1Informers::GProductProxies)},
      {{"ombrix.io", "v1alpha1", "gproductresources"}, v1(&F::V1alpha1Informers::GProductResources)},
      {{"ombrix.io", "v1alpha1", "gproductresourcepermissionses"}, v1(&F::V1alpha1Informers::GProductResourcePermissionses)},
      {{"ombrix.io", "v1alpha1", "gproductversions"}, v1(&F::V1alpha1Informers::GProductVersions)},
      {{"ombrix.io", "v1alpha1", "ombrixconfigs"}, v1(&F::V1alpha1Informers::OmbrixConfigs)},
      {{"ombrix.io", "v1alpha1", "ombrixpredefinedroles"}, v1(&F::V1alpha1Informers::OmbrixPredefinedRoles)},
      {{"ombrix.io", "v1alpha1", "ombrixroleses"}, v1(&F::V1alpha1Informers::OmbrixRoleses)},
      {{"ombrix.io", "v1alpha1", "membersroleses"}, v1(&F::V1alpha1Informers::MembersRoleses)},
      {{"ombrix.io", "v1alpha1", "navigatorcategories"}, v1(&F::V1alpha1Informers::NavigatorCategories)},
      {{"ombrix.io", "v1alpha1", "workspaces"}, v1(&F::V1alpha1Informers::Workspaces)},
      {{"ombrix.io", "v1alpha2", "gproductresources"},
       [](F& f) { return f.Ombrix().V1alpha2().GProductResources().Informer(); }},
  };
  for (const auto& [member, informer] : kMembers) {
    if (member == gvr) return GenericInformer{informer(*this), {gvr.group, gvr.resource}};
  }
  return absl::NotFoundError("no informer found for " + gvr.String());
}

}  // namespace ombrix::api::crd::informers
