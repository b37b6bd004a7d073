/*
 * Keeps objects in a hash map by key and, beside it, a set of keys for each index value. Upsert
 * and Delete change both under one exclusive lock, then raise the change count. Readers share the
 * lock and return copies of the StoredObject handles, which still point to the same records.
 */
#include "pkg/kubeclient/client/store.h"

#include <mutex>

namespace vorn::kubeclient::inline client {

// An object without metadata gets no index value: it stays in the store, but a lookup by namespace
// won't find it.
std::vector<std::string> MetaNamespaceIndexFunc(const StoredObject& obj) {
  if (!obj.meta) return {};
  return {obj.meta->namespace_};
}

Indexer::Indexer(Indexers indexers) : indexers_(std::move(indexers)) {}

// The caller holds mu_ exclusively, so an index function must not call back into this Indexer. Old
// values go before new ones come: when key k moves from value a to b, it leaves a's set, which is
// dropped once empty, and joins b's.
void Indexer::IndexLocked(const std::string& key, const StoredObject* old, const StoredObject* now) {
  for (const auto& [name, fn] : indexers_) {
    auto& index = indices_[name];
    if (old) {
      for (const auto& v : fn(*old)) {
        auto it = index.find(v);
        // An index function may give a value twice; the first pass can already have dropped its
        // set.
        if (it == index.end()) continue;
        it->second.erase(key);
        if (it->second.empty()) index.erase(it);
      }
    }
    if (now) {
      for (const auto& v : fn(*now)) index[v].insert(key);
    }
  }
}

std::optional<StoredObject> Indexer::Upsert(StoredObject obj) {
  std::string key = obj.Key();
  std::unique_lock lock(mu_);
  std::optional<StoredObject> old;
  auto it = items_.find(key);
  if (it != items_.end()) old = it->second;
  // Must run before obj is moved into the map, since the index functions still read it.
  IndexLocked(key, old ? &*old : nullptr, &obj);
  items_[key] = std::move(obj);
  changes_.fetch_add(1, std::memory_order_release);
  return old;
}

std::optional<StoredObject> Indexer::Delete(const std::string& key) {
  std::unique_lock lock(mu_);
  auto it = items_.find(key);
  if (it == items_.end()) return std::nullopt;
  StoredObject old = std::move(it->second);
  items_.erase(it);
  IndexLocked(key, &old, nullptr);
  changes_.fetch_add(1, std::memory_order_release);
  return old;
}

std::vector<StoredObject> Indexer::List() const {
  std::shared_lock lock(mu_);
  std::vector<StoredObject> out;
  out.reserve(items_.size());
  for (const auto& [k, v] : items_) out.push_back(v);
  return out;
}

std::vector<std::string> Indexer::ListKeys() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> out;
  out.reserve(items_.size());
  for (const auto& [k, v] : items_) out.push_back(k);
  return out;
}

std::optional<StoredObject> Indexer::GetByKey(const std::string& key) const {
  std::shared_lock lock(mu_);
  auto it = items_.find(key);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

size_t Indexer::Size() const {
  std::shared_lock lock(mu_);
  return items_.size();
}

absl::StatusOr<std::vector<StoredObject>> Indexer::ByIndex(const std::string& index, const std::string& value) const {
  // indexers_ is const, so this needs no lock. An unknown index is an error; a known one without
  // the value gives an empty list.
  if (!indexers_.contains(index)) return absl::NotFoundError("Index with name " + index + " does not exist");
  std::shared_lock lock(mu_);
  std::vector<StoredObject> out;
  auto idx = indices_.find(index);
  if (idx == indices_.end()) return out;
  auto it = idx->second.find(value);
  if (it == idx->second.end()) return out;
  for (const auto& key : it->second) {
    if (auto obj = items_.find(key); obj != items_.end()) out.push_back(obj->second);
  }
  return out;
}

}  // namespace vorn::kubeclient::client
