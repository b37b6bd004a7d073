// Verifies bearer tokens before anyone reads an identity from them: the JWT
// signature (RS256 or ES256) against the configured public keys, and the
// exp/nbf times; a token must carry exp. With no keys configured every token
// fails.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "pkg/domainobj/authn/verified_tokens.h"
#include "pkg/utils/snapshot/published.h"

namespace vorn::domainobj::authn {

class TokenVerifier {
 public:
  virtual ~TokenVerifier() = default;
  // `authorization` is the header value "Bearer <jwt>". Failures are
  // Unauthenticated "invalid token: <reason>".
  virtual absl::Status Verify(const std::string& authorization) const = 0;
};

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// Public keys parsed from a JWKS document or from PEM text (public keys or
// certificates).
class KeySet;
absl::StatusOr<std::shared_ptr<const KeySet>> ParseKeySet(const std::string& text);

// Keys from a file, read again when the file changes: a watcher task
// looks at the file every `poll`, so no call waits on a file check or on a
// lock shared by all threads. An empty path means no keys. A file that
// fails to parse keeps the last good keys. Verified tokens are remembered
// for their keys.
class FileTokenVerifier final : public TokenVerifier {
 public:
  explicit FileTokenVerifier(std::string path, WallClock clock = [] { return std::chrono::system_clock::now(); },
                             std::chrono::milliseconds poll = std::chrono::seconds(1));
  ~FileTokenVerifier() override;
  absl::Status Verify(const std::string& authorization) const override;

 private:
  struct Loaded {
    std::shared_ptr<const KeySet> keys;
    uint64_t generation = 0;
  };
  // Reads the file when its time or size changed since the last look.
  void Refresh();
  void Watch(std::stop_token stop);

  std::string path_;
  WallClock clock_;
  std::chrono::milliseconds poll_;
  utils::snapshot::Published<Loaded> loaded_;
  mutable VerifiedTokens verified_;
  // Only the watcher (and the constructor, before it starts) touch these.
  int64_t mtime_ns_ = -1;
  int64_t size_ = -1;
  std::mutex wait_mu_;
  std::condition_variable_any wait_cv_;
  std::jthread watcher_;  // last: stops and joins first
};

// Verifies against a fixed key set (tests and stand-ins).
class StaticTokenVerifier final : public TokenVerifier {
 public:
  StaticTokenVerifier(std::shared_ptr<const KeySet> keys, WallClock clock = [] { return std::chrono::system_clock::now(); });
  absl::Status Verify(const std::string& authorization) const override;

 private:
  std::shared_ptr<const KeySet> keys_;
  WallClock clock_;
  mutable VerifiedTokens verified_;
};

// `expires`, when given, receives a good token's exp.
absl::Status VerifyWithKeys(const KeySet* keys, const std::string& authorization, std::chrono::system_clock::time_point now,
                            std::chrono::system_clock::time_point* expires = nullptr);

}  // namespace vorn::domainobj::authn
