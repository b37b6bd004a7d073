// Tokens that verified, so a call that presents one again (the same call
// passing several checks, or the next call of one client) skips the
// signature. Keyed by a digest of the token, never holding the token
// itself; an entry counts only for the key generation it was verified
// with and only until the token's exp.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <shared_mutex>
#include <string>

#include "absl/container/flat_hash_map.h"

namespace vorn::domainobj::authn {

class VerifiedTokens {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  explicit VerifiedTokens(size_t capacity = 4096) : capacity_(capacity) {}

  // True when `authorization` verified with keys of `generation` and `now`
  // is before its exp.
  bool Contains(const std::string& authorization, uint64_t generation, TimePoint now) const;
  void Add(const std::string& authorization, uint64_t generation, TimePoint expires);
  size_t size() const;

 private:
  using Digest = std::array<unsigned char, 32>;
  struct Entry {
    uint64_t generation = 0;
    TimePoint expires;
  };
  static Digest DigestOf(const std::string& authorization);

  const size_t capacity_;
  mutable std::shared_mutex mu_;
  absl::flat_hash_map<Digest, Entry> entries_;
};

}  // namespace vorn::domainobj::authn
