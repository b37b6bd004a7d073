#pragma once

// A validating parser of container-image references: an optional domain with
// port, slash-separated path components, an optional tag and digest.

#include <memory>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace vorn::portune::biz::edgeapp::overridemanager::reference {

// The public default registry whose domain the familiar form drops.
inline constexpr std::string_view kDefaultDomain = "docker.io";
inline constexpr int kNameTotalLengthMax = 255;

absl::Status ErrReferenceInvalidFormat();
absl::Status ErrNameContainsUppercase();
absl::Status ErrNameEmpty();
absl::Status ErrNameTooLong();

class Reference {
 public:
  virtual ~Reference() = default;
  virtual std::string String() const = 0;
};

class Named : public virtual Reference {
 public:
  virtual std::string Name() const = 0;
  virtual std::string Domain() const = 0;
  virtual std::string Path() const = 0;
  // The same kind of reference with the default registry's domain (and its
  // "library/" prefix for single-component paths) dropped.
  virtual std::unique_ptr<Named> Familiar() const = 0;
};

class Tagged : public virtual Reference {
 public:
  virtual std::string Tag() const = 0;
};

class Digested : public virtual Reference {
 public:
  virtual std::string Digest() const = 0;
};

// Domain and path of a name.
class Repository : public Named {
 public:
  Repository(std::string domain, std::string path) : domain_(std::move(domain)), path_(std::move(path)) {}
  std::string String() const override { return Name(); }
  std::string Name() const override;
  std::string Domain() const override { return domain_; }
  std::string Path() const override { return path_; }
  std::unique_ptr<Named> Familiar() const override;
  Repository Familiarized() const;

 private:
  std::string domain_;
  std::string path_;
};

class TaggedReference : public Named, public Tagged {
 public:
  TaggedReference(Repository repo, std::string tag) : repo_(std::move(repo)), tag_(std::move(tag)) {}
  std::string String() const override { return Name() + ":" + tag_; }
  std::string Name() const override { return repo_.Name(); }
  std::string Domain() const override { return repo_.Domain(); }
  std::string Path() const override { return repo_.Path(); }
  std::string Tag() const override { return tag_; }
  std::unique_ptr<Named> Familiar() const override;

 private:
  Repository repo_;
  std::string tag_;
};

class CanonicalReference : public Named, public Digested {
 public:
  CanonicalReference(Repository repo, std::string digest) : repo_(std::move(repo)), digest_(std::move(digest)) {}
  std::string String() const override { return Name() + "@" + digest_; }
  std::string Name() const override { return repo_.Name(); }
  std::string Domain() const override { return repo_.Domain(); }
  std::string Path() const override { return repo_.Path(); }
  std::string Digest() const override { return digest_; }
  std::unique_ptr<Named> Familiar() const override;

 private:
  Repository repo_;
  std::string digest_;
};

// A name with both a tag and a digest.
class FullReference : public Named, public Tagged, public Digested {
 public:
  FullReference(Repository repo, std::string tag, std::string digest)
      : repo_(std::move(repo)), tag_(std::move(tag)), digest_(std::move(digest)) {}
  std::string String() const override { return Name() + ":" + tag_ + "@" + digest_; }
  std::string Name() const override { return repo_.Name(); }
  std::string Domain() const override { return repo_.Domain(); }
  std::string Path() const override { return repo_.Path(); }
  std::string Tag() const override { return tag_; }
  std::string Digest() const override { return digest_; }
  std::unique_ptr<Named> Familiar() const override;

 private:
  Repository repo_;
  std::string tag_;
  std::string digest_;
};

class DigestReference : public Digested {
 public:
  explicit DigestReference(std::string digest) : digest_(std::move(digest)) {}
  std::string String() const override { return digest_; }
  std::string Digest() const override { return digest_; }

 private:
  std::string digest_;
};

// Validates and splits s; never adds a default domain or "library/".
absl::StatusOr<std::unique_ptr<Reference>> Parse(std::string_view s);

// The digest checks of an image reference: algorithm, colon, encoded value.
absl::Status ValidateDigest(std::string_view digest);

}  // namespace vorn::portune::biz::edgeapp::overridemanager::reference
