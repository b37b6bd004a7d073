// Shared informers of the product's custom resources: one informer per kind
// and version, reached through Batch() or Core(), the version and the kind;
// listers over their caches; a lookup by group, version and resource.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <stop_token>
#include <typeindex>

#include "pkg/kubeclient/client/informer_factory.h"
#include "pkg/kubeclient/client/typed_informer_factory.h"
#include "staging/src/vorn.io/api/crds/clientset/clientset.h"

namespace vorn::api::crds::informers {

namespace kube = vorn::kubeclient;
using kube::TweakListOptionsFunc;

// The informer and lister of one kind; the cache hands out shared objects,
// which callers deep-copy before changing them.
template <class T>
using KindInformer = kube::KindInformer<T>;
template <class T>
using Lister = kube::Lister<T>;

namespace batch::v1alpha1 {
using BatchEdgeNode = ::vorn::api::crds::batch::v1alpha1::BatchEdgeNode;
using SingleJoinConfig = ::vorn::api::crds::batch::v1alpha1::SingleJoinConfig;
using BatchEdgeNodeInformer = KindInformer<BatchEdgeNode>;
using SingleJoinConfigInformer = KindInformer<SingleJoinConfig>;
using BatchEdgeNodeLister = Lister<BatchEdgeNode>;
using SingleJoinConfigLister = Lister<SingleJoinConfig>;
}  // namespace batch::v1alpha1

namespace core::v1alpha1 {
using EdgeUnit = ::vorn::api::crds::core::v1alpha1::EdgeUnit;
using EdgeUnitResourcePolicy = ::vorn::api::crds::core::v1alpha1::EdgeUnitResourcePolicy;
using EdgeUnitInformer = KindInformer<EdgeUnit>;
using EdgeUnitResourcePolicyInformer = KindInformer<EdgeUnitResourcePolicy>;
using EdgeUnitLister = Lister<EdgeUnit>;
using EdgeUnitResourcePolicyLister = Lister<EdgeUnitResourcePolicy>;
}  // namespace core::v1alpha1

namespace core::v1beta1 {
using EdgeUnit = ::vorn::api::crds::core::v1beta1::EdgeUnit;
using EdgeUnitInformer = KindInformer<EdgeUnit>;
using EdgeUnitLister = Lister<EdgeUnit>;
}  // namespace core::v1beta1

// A new informer of one kind over the client set's typed client, registered
// with no factory. The factory's accessors give each kind the "namespace"
// index and the factory's tweak.
template <class T>
std::shared_ptr<kube::SharedIndexInformer> NewFilteredInformer(const clientset::Interface& client,
                                                               std::chrono::nanoseconds resync, kube::Indexers indexers,
                                                               TweakListOptionsFunc tweak = nullptr) {
  return kube::NewFilteredInformer<T>(client.Typed<T>(), resync, std::move(indexers), std::move(tweak));
}

// A lister over an indexer that holds objects of T only.
template <class T>
Lister<T> NewLister(std::shared_ptr<kube::Indexer> indexer) {
  return Lister<T>(std::move(indexer));
}

using kube::GenericInformer;

class SharedInformerFactory
    : public kube::TypedInformerFactory<clientset::Interface, batch::v1alpha1::BatchEdgeNode,
                                        batch::v1alpha1::SingleJoinConfig, core::v1alpha1::EdgeUnit,
                                        core::v1alpha1::EdgeUnitResourcePolicy, core::v1beta1::EdgeUnit> {
 public:
  // The product's kinds are cluster-scoped: options.namespace_ is handed down
  // and used by no informer.
  using TypedInformerFactory::TypedInformerFactory;
  using TypedInformerFactory::Shutdown;

  class BatchV1alpha1 {
   public:
    batch::v1alpha1::BatchEdgeNodeInformer BatchEdgeNodes() const;
    batch::v1alpha1::SingleJoinConfigInformer SingleJoinConfigs() const;

   private:
    friend class SharedInformerFactory;
    explicit BatchV1alpha1(SharedInformerFactory* f) : f_(f) {}
    SharedInformerFactory* f_;
  };
  class BatchGroup {
   public:
    BatchV1alpha1 V1alpha1() const { return BatchV1alpha1(f_); }

   private:
    friend class SharedInformerFactory;
    explicit BatchGroup(SharedInformerFactory* f) : f_(f) {}
    SharedInformerFactory* f_;
  };
  class CoreV1alpha1 {
   public:
    core::v1alpha1::EdgeUnitResourcePolicyInformer EdgeUnitResourcePolicies() const;
    core::v1alpha1::EdgeUnitInformer EdgeUnits() const;

   private:
    friend class SharedInformerFactory;
    explicit CoreV1alpha1(SharedInformerFactory* f) : f_(f) {}
    SharedInformerFactory* f_;
  };
  class CoreV1beta1 {
   public:
    core::v1beta1::EdgeUnitInformer EdgeUnits() const;

   private:
    friend class SharedInformerFactory;
    explicit CoreV1beta1(SharedInformerFactory* f) : f_(f) {}
    SharedInformerFactory* f_;
  };
  class CoreGroup {
   public:
    CoreV1alpha1 V1alpha1() const { return CoreV1alpha1(f_); }
    CoreV1beta1 V1beta1() const { return CoreV1beta1(f_); }

   private:
    friend class SharedInformerFactory;
    explicit CoreGroup(SharedInformerFactory* f) : f_(f) {}
    SharedInformerFactory* f_;
  };

  BatchGroup Batch() { return BatchGroup(this); }
  CoreGroup Core() { return CoreGroup(this); }
};

}  // namespace vorn::api::crds::informers
