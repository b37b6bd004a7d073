// The informer's cache: a thread-safe store of shared, immutable objects keyed
// "namespace/name" (the name alone for cluster-scoped objects), with indexes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "absl/status/statusor.h"
#include "pkg/kubeclient/machinery/meta.h"

namespace vorn::kubeclient::inline client {

// One cached object of any kind, with its metadata.
struct StoredObject {
  std::shared_ptr<const void> object;
  std::shared_ptr<const ObjectMeta> meta;

  std::string Key() const { return meta ? ObjectKey(*meta) : std::string(); }
  template <class T>
  std::shared_ptr<const T> As() const {
    return std::static_pointer_cast<const T>(object);
  }
};

// Makes a stored object of a typed record; meta points into the record.
template <class T>
StoredObject MakeStored(std::shared_ptr<const T> obj) {
  std::shared_ptr<const ObjectMeta> meta(obj, &obj->metadata);
  return StoredObject{std::move(obj), std::move(meta)};
}

using IndexFunc = std::function<std::vector<std::string>(const StoredObject&)>;
using Indexers = std::map<std::string, IndexFunc>;

inline constexpr char kNamespaceIndex[] = "namespace";
// Files every object under its namespace.
std::vector<std::string> MetaNamespaceIndexFunc(const StoredObject& obj);

class Indexer {
 public:
  explicit Indexer(Indexers indexers = {});

  // Adds or replaces the object under its key; gives the one it replaced.
  std::optional<StoredObject> Upsert(StoredObject obj);
  std::optional<StoredObject> Delete(const std::string& key);
  std::vector<StoredObject> List() const;
  std::vector<std::string> ListKeys() const;
  std::optional<StoredObject> GetByKey(const std::string& key) const;
  size_t Size() const;
  // How many times an object was added, replaced or deleted: while it stays
  // the same, List gives the same objects in the same order. Read before
  // the List it is to vouch for.
  uint64_t Changes() const { return changes_.load(std::memory_order_acquire); }
  // Objects whose index function gave this value.
  absl::StatusOr<std::vector<StoredObject>> ByIndex(const std::string& index, const std::string& value) const;

 private:
  void IndexLocked(const std::string& key, const StoredObject* old, const StoredObject* now);

  const Indexers indexers_;
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, StoredObject> items_;
  std::atomic<uint64_t> changes_ = 0;  // written under mu_
  // index name -> value -> keys
  std::map<std::string, std::unordered_map<std::string, std::set<std::string>>> indices_;
};

}  // namespace vorn::kubeclient::client
