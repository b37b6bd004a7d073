#pragma once

// Splits an image reference into hostname, repository, tag and digest so that
// one component can be changed and the image rebuilt.

#include <string>
#include <string_view>
#include <utility>

#include "absl/status/statusor.h"
#include "re2/re2.h"

namespace vorn::portune::biz::edgeapp::overridemanager::imageparser {

const RE2& TagRegexp();
const RE2& DigestRegexp();

class Components {
 public:
  Components() = default;
  Components(std::string hostname, std::string repository, std::string tag, std::string digest)
      : hostname_(std::move(hostname)), repository_(std::move(repository)), tag_(std::move(tag)),
        digest_(std::move(digest)) {}

  const std::string& Hostname() const { return hostname_; }
  const std::string& Repository() const { return repository_; }
  const std::string& Tag() const { return tag_; }
  const std::string& Digest() const { return digest_; }

  void SetHostname(std::string t) { hostname_ = std::move(t); }
  void SetRepository(std::string t) { repository_ = std::move(t); }
  void SetTag(std::string t) { tag_ = std::move(t); }
  void SetDigest(std::string t) { digest_ = std::move(t); }

  void RemoveHostname() { hostname_.clear(); }
  void RemoveRepository() { repository_.clear(); }
  void RemoveTag() { tag_.clear(); }
  void RemoveDigest() { digest_.clear(); }

  std::string FullRepository() const;
  std::string TagOrDigest() const { return tag_.empty() ? digest_ : tag_; }
  // Sets the tag or the digest, whichever t is, and clears the other; a text
  // that is neither changes nothing.
  void SetTagOrDigest(const std::string& t);
  void RemoveTagOrDigest();
  // Not validated again: removed parts may leave a text no parser accepts.
  std::string String() const;

 private:
  std::string hostname_;
  std::string repository_;
  std::string tag_;
  std::string digest_;
};

// Of an image with both a tag and a digest only the tag is kept.
absl::StatusOr<Components> Parse(std::string_view image);

// Splits off the registry host: the part before the first "/" when it holds a
// "." or ":" or is "localhost".
std::pair<std::string, std::string> SplitHostname(std::string_view name);

}  // namespace vorn::portune::biz::edgeapp::overridemanager::imageparser
