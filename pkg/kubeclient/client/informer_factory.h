// The shared informer factory: at most one informer per object type, started
// on tasks of their own, waited for, and shut down. Client sets' factories
// wrap it with their group and kind accessors.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "absl/status/statusor.h"
#include "pkg/kubeclient/client/informer.h"
#include "pkg/kubeclient/client/typed_informer.h"
#include "pkg/kubeclient/machinery/labels.h"

namespace vorn::kubeclient::inline client {

class SharedInformerFactory {
 public:
  using NewInformerFunc = std::function<std::shared_ptr<SharedIndexInformer>(std::chrono::nanoseconds resync)>;

  struct Options {
    std::string namespace_;  // empty: all namespaces
    TweakListOptionsFunc tweak_list_options;
    std::map<std::type_index, std::chrono::nanoseconds> custom_resync;
    TransformFunc transform;  // set on every informer made
    // Clock and back-off of the informers the accessors make.
    InformerOptions informer_options;
  };

  explicit SharedInformerFactory(std::chrono::nanoseconds default_resync, Options options = {});
  // Stops and joins whatever still runs.
  ~SharedInformerFactory();
  SharedInformerFactory(const SharedInformerFactory&) = delete;
  SharedInformerFactory& operator=(const SharedInformerFactory&) = delete;

  // The informer of the type, made by make_informer (under the factory's lock)
  // on the first call for that type.
  std::shared_ptr<SharedIndexInformer> InformerFor(std::type_index type, const NewInformerFunc& make_informer);

  // Starts every informer not yet started, each on its own thread, running
  // until stop is requested. Does nothing after Shutdown.
  void Start(std::stop_token stop);
  // For every started informer: true once synced, false when stop came first.
  std::map<std::type_index, bool> WaitForCacheSync(std::stop_token stop);
  // No informer starts afterwards; waits until every started one has ended
  // (they end when their stop signals fire).
  void Shutdown();

  const Options& options() const { return options_; }
  std::chrono::nanoseconds default_resync() const { return default_resync_; }

 private:
  const std::chrono::nanoseconds default_resync_;
  const Options options_;
  std::mutex mu_;
  std::map<std::type_index, std::shared_ptr<SharedIndexInformer>> informers_;
  std::map<std::type_index, bool> started_;
  std::vector<std::jthread> tasks_;
  bool shutting_down_ = false;
};

// The informer and lister of one typed kind within a factory. The client
// maker gives the kind's typed client for a namespace.
template <KubeObject T>
class KindInformer {
 public:
  using ClientFor = std::function<TypedClient<T>(const std::string& ns)>;
  KindInformer(SharedInformerFactory* factory, ClientFor client_for, std::string ns = "")
      : factory_(factory), client_for_(std::move(client_for)), ns_(ResourceTraits<T>::kInfo.namespaced ? std::move(ns) : "") {}

  std::shared_ptr<SharedIndexInformer> Informer() const {
    return factory_->InformerFor(std::type_index(typeid(T)), [this](std::chrono::nanoseconds resync) {
      InformerOptions o = factory_->options().informer_options;
      auto inf = NewFilteredInformer<T>(client_for_(ns_), resync, NamespaceIndexers(), factory_->options().tweak_list_options, o);
      if (factory_->options().transform) inf->SetTransform(factory_->options().transform);
      return inf;
    });
  }
  kubeclient::Lister<T> Lister() const { return kubeclient::Lister<T>(Informer()->GetIndexer()); }

 private:
  SharedInformerFactory* factory_;
  ClientFor client_for_;
  std::string ns_;
};

// A lister of any kind, handing out the cached objects as stored.
class GenericLister {
 public:
  GenericLister(std::shared_ptr<Indexer> indexer, std::string group, std::string resource)
      : indexer_(std::move(indexer)), group_(std::move(group)), resource_(std::move(resource)) {}
  std::vector<StoredObject> List(const Selector& selector) const;
  absl::StatusOr<StoredObject> Get(const std::string& key) const;

 private:
  std::shared_ptr<Indexer> indexer_;
  std::string group_;
  std::string resource_;
};

}  // namespace vorn::kubeclient::client
