#include "pkg/domainobj/authn/verified_tokens.h"

#include <openssl/sha.h>

#include <mutex>

namespace vorn::domainobj::authn {

VerifiedTokens::Digest VerifiedTokens::DigestOf(const std::string& authorization) {
  Digest d;
  SHA256(reinterpret_cast<const unsigned char*>(authorization.data()), authorization.size(), d.data());
  return d;
}

bool VerifiedTokens::Contains(const std::string& authorization, uint64_t generation, TimePoint now) const {
  const Digest d = DigestOf(authorization);
  std::shared_lock lock(mu_);
  auto it = entries_.find(d);
  return it != entries_.end() && it->second.generation == generation && now < it->second.expires;
}

void VerifiedTokens::Add(const std::string& authorization, uint64_t generation, TimePoint expires) {
  const Digest d = DigestOf(authorization);
  std::unique_lock lock(mu_);
  if (entries_.size() >= capacity_ && !entries_.contains(d)) {
    // Full: drop what no longer counts, and everything if that frees nothing.
    const TimePoint now = std::chrono::system_clock::now();
    absl::erase_if(entries_, [&](const auto& e) { return e.second.generation != generation || e.second.expires <= now; });
    if (entries_.size() >= capacity_) entries_.clear();
  }
  entries_[d] = Entry{generation, expires};
}

size_t VerifiedTokens::size() const {
  std::shared_lock lock(mu_);
  return entries_.size();
}

}  // namespace vorn::domainobj::authn
