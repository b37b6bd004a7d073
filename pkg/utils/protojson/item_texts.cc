/*
 * Caches texts under a message table and the item's wire bytes, in shards that each have their own
 * lock. Each shard has two generations: a full current one becomes the previous one, whose old
 * entries are dropped. A hit in the previous generation moves the entry back to the current one,
 * so texts still in use survive.
 */
#include "pkg/utils/protojson/item_texts.h"

#include <mutex>
#include <utility>

#include "absl/hash/hash.h"

namespace vorn::utils::protojson::internal {

ItemTexts::Key ItemTexts::KeyOf(const MessageTable& t, std::string_view wire) {
  // The key only borrows the wire bytes, which must outlive it; Keep makes its own copy.
  return {&t, wire, absl::HashOf(&t, wire)};
}

bool ItemTexts::AppendKept(const Key& key, std::string* out) {
  Shard& shard = ShardOf(key);
  {
    std::shared_lock lock(shard.mu);
    if (auto it = shard.current.find(key); it != shard.current.end()) {
      out->append(it->second);
      return true;
    }
    if (!shard.previous.contains(key)) return false;
  }
  // Between the two locks another thread may have moved or dropped the entry, so both generations
  // are searched again.
  std::unique_lock lock(shard.mu);
  if (auto it = shard.current.find(key); it != shard.current.end()) {
    out->append(it->second);
    return true;
  }
  auto node = shard.previous.extract(key);
  if (node.empty()) return false;
  out->append(node.mapped());
  Add(shard, std::move(node.key()), std::move(node.mapped()));
  return true;
}

void ItemTexts::Keep(const Key& key, std::string_view text) {
  if (key.wire.size() + text.size() > kMostEntryBytes) return;
  StoredKey stored{key.table, std::string(key.wire), key.hash};
  std::string kept(text);
  Shard& shard = ShardOf(key);
  std::unique_lock lock(shard.mu);
  if (shard.current.contains(key)) return;
  // Keeps a key from standing in both generations.
  shard.previous.erase(key);
  Add(shard, std::move(stored), std::move(kept));
}

void ItemTexts::Add(Shard& shard, StoredKey key, std::string text) {
  const std::size_t bytes = BytesOf(key, text);
  if (shard.current_bytes + bytes > kGenerationBytes) {
    shard.previous = std::move(shard.current);
    shard.current = Generation();
    shard.current_bytes = 0;
  }
  shard.current_bytes += bytes;
  shard.current.emplace(std::move(key), std::move(text));
}

ItemTexts& KeptItemTexts() {
  static auto* texts = new ItemTexts();
  return *texts;
}

}  // namespace vorn::utils::protojson::internal
