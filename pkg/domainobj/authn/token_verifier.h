// Verifies bearer tokens before anyone reads an identity from them: the JWT
// signature (RS256 or ES256) against the configured public keys, and the
// exp/nbf times; a token must carry exp. With no keys configured every token
// fails.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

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

// Keys from a file, read again when the file changes. An empty path means no
// keys. A file that fails to parse keeps the last good keys.
class FileTokenVerifier final : public TokenVerifier {
 public:
  explicit FileTokenVerifier(std::string path, WallClock clock = [] { return std::chrono::system_clock::now(); });
  absl::Status Verify(const std::string& authorization) const override;

 private:
  std::shared_ptr<const KeySet> Keys() const;

  std::string path_;
  WallClock clock_;
  mutable std::mutex mu_;
  mutable std::shared_ptr<const KeySet> keys_;
  mutable int64_t mtime_ns_ = -1;
  mutable int64_t size_ = -1;
};

// Verifies against a fixed key set (tests and stand-ins).
class StaticTokenVerifier final : public TokenVerifier {
 public:
  StaticTokenVerifier(std::shared_ptr<const KeySet> keys, WallClock clock = [] { return std::chrono::system_clock::now(); });
  absl::Status Verify(const std::string& authorization) const override;

 private:
  std::shared_ptr<const KeySet> keys_;
  WallClock clock_;
};

absl::Status VerifyWithKeys(const KeySet* keys, const std::string& authorization, std::chrono::system_clock::time_point now);

}  // namespace vorn::domainobj::authn
