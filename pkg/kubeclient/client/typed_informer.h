// Informers, handlers and listers of one typed kind, over its typed client.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "pkg/kubeclient/client/informer.h"
#include "pkg/kubeclient/client/typed_client.h"
#include "pkg/kubeclient/machinery/labels.h"

namespace vorn::kubeclient::inline client {

// Edits the list options of every list and watch request in place.
using TweakListOptionsFunc = std::function<void(ListOptions&)>;

namespace internal {

// Turns the raw events of a watch into cached objects of T.
template <KubeObject T>
class TypedEventStream final : public EventStream {
 public:
  explicit TypedEventStream(std::unique_ptr<WatchStream> raw) : raw_(std::move(raw)) {}
  std::optional<ObjectEvent> Next() override {
    auto ev = raw_->Next();
    if (!ev) return std::nullopt;
    ObjectEvent out;
    out.type = ev->type;
    if (ev->type == kEventError) {
      Status s;
      if (FromJson(ev->object, s).ok()) out.status = s;
      return out;
    }
    if (ev->type == kEventBookmark) {
      auto meta = std::make_shared<ObjectMeta>();
      if (auto it = ev->object.find("metadata"); it != ev->object.end()) (void)FromJson(*it, *meta);
      out.object.meta = std::move(meta);
      return out;
    }
    auto obj = std::make_shared<T>();
    if (auto st = FromJson(ev->object, *obj); !st.ok()) {
      out.type = kEventError;
      out.status = InternalErrorStatus("Unable to decode an event from the watch stream: " + std::string(st.message()));
      raw_->Stop();
      return out;
    }
    out.object = MakeStored<T>(std::move(obj));
    return out;
  }
  void Stop() override { raw_->Stop(); }
  absl::Status EndStatus() const override { return raw_->EndStatus(); }

 private:
  std::unique_ptr<WatchStream> raw_;
};

}  // namespace internal

// The list-watch of a typed client; the tweak edits a copy of the options.
template <KubeObject T>
ListWatch NewListWatch(TypedClient<T> client, TweakListOptionsFunc tweak = nullptr) {
  auto shared = std::make_shared<TypedClient<T>>(std::move(client));
  ListWatch lw;
  lw.list = [shared, tweak](const ListOptions& given, std::stop_token stop) -> absl::StatusOr<ListResult> {
    ListOptions o = given;
    if (tweak) tweak(o);
    auto list = shared->List(Context{stop, std::nullopt}, o);
    if (!list.ok()) return list.status();
    ListResult out;
    out.resource_version = list->metadata.resource_version;
    out.items.reserve(list->items.size());
    for (auto& item : list->items) out.items.push_back(MakeStored<T>(std::make_shared<const T>(std::move(item))));
    return out;
  };
  lw.watch = [shared, tweak](const ListOptions& given,
                             std::stop_token stop) -> absl::StatusOr<std::unique_ptr<EventStream>> {
    ListOptions o = given;
    if (tweak) tweak(o);
    auto w = shared->resource_client().Watch(Context{stop, std::nullopt}, o);
    if (!w.ok()) return w.status();
    return std::unique_ptr<EventStream>(std::make_unique<internal::TypedEventStream<T>>(std::move(*w)));
  };
  return lw;
}

// A new informer of T over the typed client (not registered with a factory).
template <KubeObject T>
std::shared_ptr<SharedIndexInformer> NewFilteredInformer(TypedClient<T> client, std::chrono::nanoseconds resync,
                                                         Indexers indexers, TweakListOptionsFunc tweak = nullptr,
                                                         InformerOptions options = {}) {
  options.resync = resync;
  options.indexers = std::move(indexers);
  return std::make_shared<SharedIndexInformer>(NewListWatch<T>(std::move(client), std::move(tweak)), std::move(options));
}

// The default index of every informer.
inline Indexers NamespaceIndexers() { return Indexers{{kNamespaceIndex, MetaNamespaceIndexFunc}}; }

// Handler functions on records of T; unset ones are skipped.
template <class T>
struct TypedEventHandlerFuncs {
  std::function<void(const std::shared_ptr<const T>&, bool in_initial_list)> add;
  std::function<void(const std::shared_ptr<const T>& old_obj, const std::shared_ptr<const T>& new_obj)> update;
  std::function<void(const std::shared_ptr<const T>&, bool final_state_unknown)> del;
};

template <class T>
std::shared_ptr<ResourceEventHandler> MakeEventHandler(TypedEventHandlerFuncs<T> f) {
  auto h = std::make_shared<ResourceEventHandlerFuncs>();
  if (f.add) h->add = [fn = f.add](const StoredObject& o, bool b) { fn(o.As<T>(), b); };
  if (f.update) h->update = [fn = f.update](const StoredObject& a, const StoredObject& b) { fn(a.As<T>(), b.As<T>()); };
  if (f.del) h->del = [fn = f.del](const StoredObject& o, bool b) { fn(o.As<T>(), b); };
  return h;
}

// Reads a namespace of a namespaced kind from the cache.
template <KubeObject T>
class NamespaceLister {
 public:
  static constexpr const ResourceInfo& kInfo = ResourceTraits<T>::kInfo;
  NamespaceLister(std::shared_ptr<Indexer> indexer, std::string ns) : indexer_(std::move(indexer)), ns_(std::move(ns)) {}

  // An empty namespace lists every namespace. Nothing matching gives an empty result.
  absl::StatusOr<std::vector<std::shared_ptr<const T>>> List(const Selector& selector) const {
    std::vector<std::shared_ptr<const T>> out;
    std::vector<StoredObject> objs;
    if (ns_.empty()) {
      objs = indexer_->List();
    } else {
      auto by = indexer_->ByIndex(kNamespaceIndex, ns_);
      if (by.ok()) {
        objs = std::move(*by);
      } else {
        for (auto& o : indexer_->List()) {
          if (o.meta && o.meta->namespace_ == ns_) objs.push_back(std::move(o));
        }
      }
    }
    for (auto& o : objs) {
      if (selector.Empty() || selector.Matches(o.meta->labels)) out.push_back(o.As<T>());
    }
    return out;
  }
  // The key is "namespace/name"; absent gives the NotFound status error.
  absl::StatusOr<std::shared_ptr<const T>> Get(const std::string& name) const {
    auto o = indexer_->GetByKey(ns_ + "/" + name);
    if (!o) return NewNotFound(kInfo.group, kInfo.singular, name);
    return o->As<T>();
  }

 private:
  std::shared_ptr<Indexer> indexer_;
  std::string ns_;
};

// Reads a kind from the cache: the cached objects themselves, never copies.
template <KubeObject T>
class Lister {
 public:
  static constexpr const ResourceInfo& kInfo = ResourceTraits<T>::kInfo;
  explicit Lister(std::shared_ptr<Indexer> indexer) : indexer_(std::move(indexer)) {}

  // In no particular order; every namespace for namespaced kinds.
  absl::StatusOr<std::vector<std::shared_ptr<const T>>> List(const Selector& selector) const {
    std::vector<std::shared_ptr<const T>> out;
    for (auto& o : indexer_->List()) {
      if (selector.Empty() || selector.Matches(o.meta->labels)) out.push_back(o.As<T>());
    }
    return out;
  }
  // See Indexer::Changes.
  uint64_t Changes() const { return indexer_->Changes(); }
  // By key (the name for cluster-scoped kinds); absent gives the NotFound
  // status error naming the singular resource and the group.
  absl::StatusOr<std::shared_ptr<const T>> Get(const std::string& name) const {
    auto o = indexer_->GetByKey(name);
    if (!o) return NewNotFound(kInfo.group, kInfo.singular, name);
    return o->As<T>();
  }
  NamespaceLister<T> Namespace(std::string ns) const
    requires(kInfo.namespaced)
  {
    return NamespaceLister<T>(indexer_, std::move(ns));
  }

 private:
  std::shared_ptr<Indexer> indexer_;
};

}  // namespace vorn::kubeclient::client
