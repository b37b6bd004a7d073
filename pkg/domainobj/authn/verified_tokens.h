// Tokens that verified, so a call that presents one again (the same call
// passing several checks, or the next call of one client) skips the
// signature. Looked up by a cheap hash of the token with the whole token
// compared, so no two tokens ever share an entry; an entry counts only for
// the key generation it was verified with and only until the token's exp.
// Each thread first looks in a few slots of its own, so a client's next
// call takes no lock that all threads share.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "pkg/utils/cache/thread_slots.h"

namespace vorn::domainobj::authn {

class VerifiedTokens {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  explicit VerifiedTokens(size_t capacity = 4096) : capacity_(capacity) {}
  VerifiedTokens(const VerifiedTokens&) = delete;
  VerifiedTokens& operator=(const VerifiedTokens&) = delete;

  // True when `authorization` verified with keys of `generation` and `now`
  // is before its exp.
  bool Contains(std::string_view authorization, uint64_t generation, TimePoint now) const;
  void Add(std::string_view authorization, uint64_t generation, TimePoint expires);
  // The entries shared by all threads.
  size_t size() const;

 private:
  struct Entry {
    uint64_t generation = 0;
    TimePoint expires;
  };
  // What a thread saw of a token, in a slot of its own.
  struct Seen {
    uint64_t generation = 0;
    TimePoint expires;
    std::string authorization;
  };
  void Remember(size_t hash, std::string_view authorization, uint64_t generation, TimePoint expires) const;

  const size_t capacity_;
  utils::cache::ThreadSlots<Seen, 16> seen_;
  mutable std::shared_mutex mu_;
  absl::flat_hash_map<std::string, Entry> entries_;
};

}  // namespace vorn::domainobj::authn
