// ThreadSlots: a few values each thread keeps for itself, per owner, on a hot
// path where a lock or a write to memory other threads read would cost more
// than the value saves. A thread's slots are looked up and filled by that
// thread alone: nothing is shared, nothing is locked, nothing grows.
//
// Every owner (a ThreadSlots object) has an id no other owner ever gets, so
// a slot filled for one owner never answers another, nor a later owner made
// at the same address. All owners of one Value type share each thread's
// kSlots slots; a key's slot is chosen by a mix of the owner's id and the
// key's hash, and filling a slot replaces what it held (whoever's it was).
// A replaced value is destroyed when it is replaced or when its thread ends.
//
// The slot only tells which owner and which hash it was filled for: a
// caller whose keys may share a hash compares the key kept in its value.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "absl/hash/hash.h"

namespace vorn::utils::cache {

template <class Value, std::size_t kSlots>
class ThreadSlots {
  static_assert(kSlots > 0);

 public:
  ThreadSlots() = default;
  ThreadSlots(const ThreadSlots&) = delete;
  ThreadSlots& operator=(const ThreadSlots&) = delete;

  // This thread's value for `hash`, when its slot still holds the one this
  // owner filled for that hash; else null.
  Value* Find(std::size_t hash) const {
    Slot& slot = SlotOf(hash);
    return slot.owner == id_ && slot.hash == hash ? &slot.value : nullptr;
  }

  // This thread's slot for `hash`, taken for this owner and emptied (a fresh
  // Value) when it held anything else; the caller fills it.
  Value& Fill(std::size_t hash) const {
    Slot& slot = SlotOf(hash);
    if (slot.owner != id_ || slot.hash != hash) {
      slot.value = Value{};
      slot.owner = id_;
      slot.hash = hash;
    }
    return slot.value;
  }

  std::uint64_t id() const { return id_; }

 private:
  struct Slot {
    std::uint64_t owner = 0;  // ids start at 1: 0 is no one's
    std::size_t hash = 0;
    Value value{};
  };

  static std::uint64_t NextId() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
  }

  Slot& SlotOf(std::size_t hash) const {
    thread_local std::array<Slot, kSlots> slots;
    // Mixed: hashes and ids both tend to share their low bits.
    return slots[absl::HashOf(id_, hash) % kSlots];
  }

  const std::uint64_t id_ = NextId();
};

}  // namespace vorn::utils::cache
