// A value that a writer replaces now and then and every thread reads on its
// hot path. A read takes no lock shared by all threads and writes no memory
// they share: each thread keeps its own reference to the value it last saw,
// and only when a publish counter has moved since does it lock once to pick
// up the new one. A replaced value lives on in a thread that saw it until
// that thread reads again (or ends).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "pkg/utils/cache/thread_slots.h"

namespace vorn::utils::snapshot {

// Ids no two holders share, so a thread's copy never answers for a holder
// made later at the same address.
inline uint64_t NextHolderId() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

template <class T>
class Published {
 public:
  explicit Published(std::shared_ptr<const T> initial = nullptr) : value_(std::move(initial)) {}
  Published(const Published&) = delete;
  Published& operator=(const Published&) = delete;

  void Store(std::shared_ptr<const T> value) {
    std::shared_ptr<const T> previous;
    {
      std::lock_guard lock(mu_);
      previous = std::exchange(value_, std::move(value));
      generation_.fetch_add(1, std::memory_order_release);
    }
  }

  // How many values have been stored: while it stays the same, so does the
  // value, and whatever was read from it. Read before the value.
  uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }

  // The value last stored. The reference counted is this thread's own.
  std::shared_ptr<const T> Load() const {
    Copy* copy = copies_.Find(0);
    if (copy == nullptr || copy->generation != generation_.load(std::memory_order_acquire)) {
      auto fresh = std::make_shared<std::shared_ptr<const T>>();
      uint64_t generation;
      {
        std::lock_guard lock(mu_);
        *fresh = value_;
        generation = generation_.load(std::memory_order_relaxed);
      }
      copy = &copies_.Fill(0);
      copy->generation = generation;
      copy->value = std::move(fresh);  // may drop an older value: outside the lock
    }
    return std::shared_ptr<const T>(copy->value, copy->value->get());
  }

 private:
  // This thread's copy of the value, as of a generation.
  struct Copy {
    uint64_t generation = 0;
    std::shared_ptr<const std::shared_ptr<const T>> value;
  };

  cache::ThreadSlots<Copy, 8> copies_;
  std::atomic<uint64_t> generation_{0};
  mutable std::mutex mu_;
  std::shared_ptr<const T> value_;
};

}  // namespace vorn::utils::snapshot
