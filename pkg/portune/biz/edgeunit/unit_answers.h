// The answer message of each cached unit, built once per cached object. The
// informer replaces a unit's object whenever the unit changes and never
// changes an object it handed out, so an answer stays right for as long as
// its entry holds the very object it was built from. Every caller allowed to
// see a unit gets the same answer for it (the password masked), so sharing
// answers across callers shows no caller another one's data.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "absl/container/flat_hash_map.h"
#include "absl/hash/hash.h"
#include "pkg/portune/biz/edgeunit/edgeunit.h"
#include "pkg/utils/cache/thread_slots.h"

namespace vorn::portune::biz::edgeunit {

template <class Msg>
class UnitAnswers {
 public:
  using Build = std::function<void(const EdgeUnit&, Msg&)>;

  explicit UnitAnswers(Build build) : build_(std::move(build)) {}

  // The answer for `unit`, built the first time this object is asked for.
  // It lives at least as long as the caller holds `unit`: only entries whose
  // object no one else holds are dropped.
  const Msg& Get(const std::shared_ptr<const EdgeUnit>& unit) {
    // A unit read again and again (by many threads at once) is found in
    // this thread's slots, away from the lock its shard shares.
    const std::size_t hash = absl::HashOf(unit.get());
    if (const Recent* recent = recent_.Find(hash); recent && recent->unit == unit) return *recent->answer;
    Recent& recent = recent_.Fill(hash);
    recent.answer = Shared(unit);
    recent.unit = unit;  // holds the object, so the entry is not dropped while the slot answers for it
    return *recent.answer;
  }

  // The same answer, shared: it stays right for as long as `unit` is the
  // cache's object of its name.
  std::shared_ptr<const Msg> Shared(const std::shared_ptr<const EdgeUnit>& unit) {
    Shard& shard = shards_[ShardOf(unit.get())];
    {
      std::shared_lock lock(shard.mu);
      if (auto it = shard.entries.find(unit.get()); it != shard.entries.end()) return it->second.answer;
    }
    return Built(shard, unit);
  }

 private:
  static constexpr std::size_t kShards = 32;
  static constexpr std::size_t kSweepEvery = 16;

  struct Entry {
    std::shared_ptr<const EdgeUnit> unit;  // keeps the key's object, so its address is not reused
    std::shared_ptr<const Msg> answer;
  };
  // Lookups share the lock; adding and sweeping hold it alone.
  struct Shard {
    std::shared_mutex mu;
    absl::flat_hash_map<const EdgeUnit*, Entry> entries;  // guarded by mu
    std::size_t added = 0;  // entries added since the last sweep
  };

  // Mixed: the objects' addresses share their low bits, which an identity
  // hash (std::hash of a pointer) would leave all in one shard.
  static std::size_t ShardOf(const EdgeUnit* unit) { return absl::Hash<const EdgeUnit*>{}(unit) % kShards; }

  // Builds and keeps the answer for `unit` (or takes the one another
  // caller kept meanwhile).
  std::shared_ptr<const Msg> Built(Shard& shard, const std::shared_ptr<const EdgeUnit>& unit) {
    // Built outside the lock: a unit's conversion is the slow part, and two
    // callers building the same answer at once build equal ones.
    auto answer = std::make_shared<Msg>();
    build_(*unit, *answer);
    std::unique_lock lock(shard.mu);
    auto [it, inserted] = shard.entries.try_emplace(unit.get(), Entry{unit, std::move(answer)});
    std::shared_ptr<const Msg> kept = it->second.answer;
    if (inserted && ++shard.added > shard.entries.size() / 2 + kSweepEvery) Sweep(shard);
    return kept;
  }

  // Drops the answers of objects no one but this cache holds any more: the
  // informer let go of them, so no caller can ask for them again. With
  // shard.mu held alone.
  static void Sweep(Shard& shard) {
    absl::erase_if(shard.entries, [](const auto& kv) { return kv.second.unit.use_count() == 1; });
    shard.added = 0;
  }

  struct Recent {
    std::shared_ptr<const EdgeUnit> unit;
    std::shared_ptr<const Msg> answer;
  };

  const Build build_;
  std::array<Shard, kShards> shards_;
  utils::cache::ThreadSlots<Recent, 8> recent_;
};

}  // namespace vorn::portune::biz::edgeunit
