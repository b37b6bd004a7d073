// The REST text of list items kept by their wire bytes: a cached list is
// written again and again from the same items, and an item's text is a pure
// function of its table and its bytes. A kept text holds nothing but what
// those bytes hold, so handing it to any caller who encodes the same bytes
// shows no caller another one's data.
#pragma once

#include <array>
#include <cstddef>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "pkg/utils/protojson/table.h"

namespace vorn::utils::protojson::internal {

class ItemTexts {
 public:
  // Smaller items are written faster than they are looked up.
  static constexpr std::size_t kLeastWire = 64;
  // Wire and text, both generations of all shards: a list of 1,000 items of
  // a few KiB of text fits one generation with room for uneven shards.
  static constexpr std::size_t kMostBytes = std::size_t{16} << 20;

  struct Key {
    const MessageTable* table;
    std::string_view wire;
    std::size_t hash;
  };
  static Key KeyOf(const MessageTable& t, std::string_view wire);

  // Appends the text kept for `key`; false when none is.
  bool AppendKept(const Key& key, std::string* out);
  // Keeps `text`, written for `key` without error.
  void Keep(const Key& key, std::string_view text);

 private:
  static constexpr std::size_t kShards = 64;
  static constexpr std::size_t kGenerationBytes = kMostBytes / kShards / 2;  // of one shard
  // Texts larger than this would turn a shard's generations over too often.
  static constexpr std::size_t kMostEntryBytes = kGenerationBytes / 8;

  struct StoredKey {
    const MessageTable* table;
    std::string wire;
    std::size_t hash;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(const StoredKey& k) const { return k.hash; }
    std::size_t operator()(const Key& k) const { return k.hash; }
  };
  struct Eq {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return a.hash == b.hash && a.table == b.table && std::string_view(a.wire) == std::string_view(b.wire);
    }
  };
  using Generation = absl::flat_hash_map<StoredKey, std::string, Hash, Eq>;

  // Two generations: a hit in the previous one moves to the current one;
  // when the current one is full the previous one is dropped, so what the
  // lists still ask for survives and the rest goes. Readers share the lock
  // with one atomic step each way (an absl::Mutex sends readers that meet
  // down its slow path).
  struct Shard {
    std::shared_mutex mu;
    Generation current;  // guarded by mu
    Generation previous;
    std::size_t current_bytes = 0;
  };

  static std::size_t BytesOf(const StoredKey& k, const std::string& text) { return k.wire.size() + text.size() + 64; }
  // With shard.mu held exclusively.
  static void Add(Shard& shard, StoredKey key, std::string text);
  // The high bits: the maps inside a shard index by the low ones.
  Shard& ShardOf(const Key& key) { return shards_[(key.hash >> 48) % kShards]; }

  std::array<Shard, kShards> shards_;
};

// The texts kept for this process, shared by all threads.
ItemTexts& KeptItemTexts();

}  // namespace vorn::utils::protojson::internal
