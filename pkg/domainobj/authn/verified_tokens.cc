/*
 * Remembers verified tokens at two levels: a map under a shared mutex, and in front of it slots
 * belonging to the calling thread. Add writes both; Contains tries the slot first and copies a hit
 * from the map into it. Both levels carry generation and expiry, so new keys or passing time void
 * an entry without removing it.
 */
#include "pkg/domainobj/authn/verified_tokens.h"

#include <mutex>

#include "absl/hash/hash.h"
#include "absl/strings/string_view.h"

namespace vorn::domainobj::authn {
namespace {

size_t HashOf(std::string_view authorization) { return absl::Hash<std::string_view>{}(authorization); }

// The map's own view type, which may not be the standard one.
absl::string_view KeyOf(std::string_view authorization) { return {authorization.data(), authorization.size()}; }

}  // namespace

// Overwrites whatever the slot for this hash held; const because lookups fill slots too.
void VerifiedTokens::Remember(size_t hash, std::string_view authorization, uint64_t generation, TimePoint expires) const {
  Seen& seen = seen_.Fill(hash);
  seen.generation = generation;
  seen.expires = expires;
  seen.authorization.assign(authorization);
}

bool VerifiedTokens::Contains(std::string_view authorization, uint64_t generation, TimePoint now) const {
  const size_t hash = HashOf(authorization);
  if (const Seen* seen = seen_.Find(hash); seen && seen->generation == generation && seen->authorization == authorization) {
    // A slot that matches token and generation settles the answer, so an expired one does not go
    // on to the map.
    return now < seen->expires;
  }
  Entry found;
  {
    std::shared_lock lock(mu_);
    auto it = entries_.find(KeyOf(authorization));
    if (it == entries_.end()) return false;
    // Copied out so that the slot is filled after the lock is released.
    found = it->second;
  }
  if (found.generation != generation || now >= found.expires) return false;
  Remember(hash, authorization, generation, found.expires);
  return true;
}

void VerifiedTokens::Add(std::string_view authorization, uint64_t generation, TimePoint expires) {
  {
    std::unique_lock lock(mu_);
    // Replacing a token already present does not grow the map, so it evicts nothing.
    if (entries_.size() >= capacity_ && !entries_.contains(KeyOf(authorization))) {
      // Full: drop what no longer counts, and everything if that frees nothing.
      const TimePoint now = std::chrono::system_clock::now();
      absl::erase_if(entries_, [&](const auto& e) { return e.second.generation != generation || e.second.expires <= now; });
      if (entries_.size() >= capacity_) entries_.clear();
    }
    entries_.insert_or_assign(std::string(authorization), Entry{generation, expires});
  }
  Remember(HashOf(authorization), authorization, generation, expires);
}

size_t VerifiedTokens::size() const {
  std::shared_lock lock(mu_);
  return entries_.size();
}

}  // namespace vorn::domainobj::authn
