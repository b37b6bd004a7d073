// Shared informers of the global-management resources: one informer per
// kind and version, reached through Ombrix(), the version and the kind;
// listers (namespace listers for the namespaced kinds) over their caches; a
// lookup by group, version and resource. Unlike the product's factory it has
// no transform and no shut-down: closing the stop signal ends the informers.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <typeindex>

#include "ombrix.io/api/crd/clientset/clientset.h"
#include "pkg/kubeclient/client/informer_factory.h"
#include "pkg/kubeclient/client/typed_informer_factory.h"

namespace ombrix::api::crd::informers {

namespace kube = vorn::kubeclient;
namespace v1 = ombrix::api::crd::v1alpha1;
namespace v2 = ombrix::api::crd::v1alpha2;
using kube::TweakListOptionsFunc;

template <class T>
using KindInformer = kube::KindInformer<T>;
// Cluster-wide listers; Namespace(ns) of a namespaced kind's lister gives its
// namespace lister (an empty namespace lists every namespace and finds no
// object by name).
template <class T>
using Lister = kube::Lister<T>;
template <class T>
using NamespaceLister = kube::NamespaceLister<T>;

using WorkspaceInformer = KindInformer<v1::Workspace>;
using WorkspaceLister = Lister<v1::Workspace>;
using OmbrixRolesInformer = KindInformer<v1::OmbrixRoles>;
using OmbrixRolesLister = Lister<v1::OmbrixRoles>;
using OmbrixRolesNamespaceLister = NamespaceLister<v1::OmbrixRoles>;
using MembersRolesInformer = KindInformer<v1::MembersRoles>;
using MembersRolesLister = Lister<v1::MembersRoles>;
using GProductResourcePermissionsInformer = KindInformer<v1::GProductResourcePermissions>;
using GProductResourcePermissionsLister = Lister<v1::GProductResourcePermissions>;

using kube::GenericInformer;

class SharedInformerFactory
    : public kube::TypedInformerFactory<clientset::Interface, v1::FolderTree, v1::FoldersAuthz, v1::GProductNavigator,
                                        v1::GProductProxy, v1::GProductResourcePermissions, v1::GProductResource,
                                        v1::GProductVersion, v1::OmbrixConfig, v1::OmbrixPredefinedRole,
                                        v1::OmbrixRoles, v1::MembersRoles, v1::NavigatorCategory, v1::Workspace,
                                        v2::GProductResource> {
 public:
  struct Options {
    // Where the namespaced kinds list and watch; empty: every namespace.
    std::string namespace_;
    TweakListOptionsFunc tweak_list_options;
    std::map<std::type_index, std::chrono::nanoseconds> custom_resync;
    kube::InformerOptions informer_options;
  };

  SharedInformerFactory(std::shared_ptr<const clientset::Interface> client, std::chrono::nanoseconds default_resync,
                        Options options = {});

  class V1alpha1Informers {
   public:
    KindInformer<v1::FolderTree> FolderTrees() const;
    KindInformer<v1::FoldersAuthz> FoldersAuthzes() const;
    KindInformer<v1::GProductNavigator> GProductNavigators() const;
    KindInformer<v1::GProductProxy> GProductProxies() const;
    KindInformer<v1::GProductResourcePermissions> GProductResourcePermissionses() const;
    KindInformer<v1::GProductResource> GProductResources() const;
    KindInformer<v1::GProductVersion> GProductVersions() const;
    KindInformer<v1::OmbrixConfig> OmbrixConfigs() const;
    KindInformer<v1::OmbrixPredefinedRole> OmbrixPredefinedRoles() const;
    KindInformer<v1::OmbrixRoles> OmbrixRoleses() const;
    KindInformer<v1::MembersRoles> MembersRoleses() const;
    KindInformer<v1::NavigatorCategory> NavigatorCategories() const;
    KindInformer<v1::Workspace> Workspaces() const;

   private:
    friend class SharedInformerFactory;
    explicit V1alpha1Informers(SharedInformerFactory* f) : f_(f) {}
    SharedInformerFactory* f_;
  };
  class V1alpha2Informers {
   public:
    KindInformer<v2::GProductResource> GProductResources() const;

   private:
    friend class SharedInformerFactory;
    explicit V1alpha2Informers(SharedInformerFactory* f) : f_(f) {}
    SharedInformerFactory* f_;
  };
  class Group {
   public:
    V1alpha1Informers V1alpha1() const { return V1alpha1Informers(f_); }
    V1alpha2Informers V1alpha2() const { return V1alpha2Informers(f_); }

   private:
    friend class SharedInformerFactory;
    explicit Group(SharedInformerFactory* f) : f_(f) {}
    SharedInformerFactory* f_;
  };

  Group Ombrix() { return Group(this); }
};

}  // namespace ombrix::api::crd::informers
