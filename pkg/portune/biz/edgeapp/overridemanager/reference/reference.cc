/*
 * Parses image references of the form name, name:tag, name@digest or name:tag@digest into objects,
 * and shortens them to their familiar form. Parse matches the whole text against the grammar,
 * splits the name into domain and path, validates the digest and then picks the class that fits
 * the parts present. Familiar builds a new object of the same class with the default domain left
 * out. All errors share the status code Unknown, so only their message tells them apart.
 */
#include "pkg/portune/biz/edgeapp/overridemanager/reference/reference.h"

#include "absl/strings/str_format.h"
#include "pkg/portune/biz/edgeapp/overridemanager/reference/regexp.h"
#include "re2/re2.h"

namespace vorn::portune::biz::edgeapp::overridemanager::reference {
namespace {

constexpr std::string_view kLibraryPrefix = "library/";

absl::Status ErrDigestInvalidFormat() { return absl::UnknownError("invalid checksum digest format"); }
absl::Status ErrDigestInvalidLength() { return absl::UnknownError("invalid checksum digest length"); }
absl::Status ErrDigestUnsupported() { return absl::UnknownError("unsupported digest algorithm"); }

// Lower case as Unicode does, as far as it can turn a text into one the
// grammar accepts: ASCII letters and the Kelvin sign, whose lower case is "k".
std::string ToLower(std::string_view s) {
  constexpr std::string_view kKelvin = "\xE2\x84\xAA";
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s.substr(i, kKelvin.size()) == kKelvin) {
      out.push_back('k');
      // Skips two of the sign's three bytes; the loop's own increment skips the third.
      i += kKelvin.size() - 1;
      continue;
    }
    char c = s[i];
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

}  // namespace

absl::Status ErrReferenceInvalidFormat() { return absl::UnknownError("invalid reference format"); }
absl::Status ErrNameContainsUppercase() { return absl::UnknownError("repository name must be lowercase"); }
absl::Status ErrNameEmpty() { return absl::UnknownError("repository name must have at least one component"); }
absl::Status ErrNameTooLong() {
  // Built once on first use, since the limit is a constant.
  static const std::string text =
      absl::StrFormat("repository name must not be more than %d characters", kNameTotalLengthMax);
  return absl::UnknownError(text);
}

// Without a domain there is no leading slash, so a familiar name prints as just its path.
std::string Repository::Name() const { return domain_.empty() ? path_ : domain_ + "/" + path_; }

Repository Repository::Familiarized() const {
  if (domain_ != kDefaultDomain) return *this;
  std::string path = path_;
  // The prefix goes only if a single component follows it: under the default domain library/nginx
  // becomes nginx, while library/a/b loses the domain but keeps its path.
  if (path.starts_with(kLibraryPrefix) && path.find('/', kLibraryPrefix.size()) == std::string::npos) {
    path = path.substr(kLibraryPrefix.size());
  }
  return Repository("", path);
}

std::unique_ptr<Named> Repository::Familiar() const { return std::make_unique<Repository>(Familiarized()); }

std::unique_ptr<Named> TaggedReference::Familiar() const {
  return std::make_unique<TaggedReference>(repo_.Familiarized(), tag_);
}

std::unique_ptr<Named> CanonicalReference::Familiar() const {
  return std::make_unique<CanonicalReference>(repo_.Familiarized(), digest_);
}

std::unique_ptr<Named> FullReference::Familiar() const {
  return std::make_unique<FullReference>(repo_.Familiarized(), tag_, digest_);
}

// Accepts "algorithm:hex" for the three known algorithms. For others it separates a well-formed
// digest such as "md5:abcd", which is unsupported, from a malformed one such as "MD5:abcd".
absl::Status ValidateDigest(std::string_view digest) {
  size_t colon = digest.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == digest.size()) return ErrDigestInvalidFormat();
  std::string_view algorithm = digest.substr(0, colon);
  std::string_view encoded = digest.substr(colon + 1);
  // Stays 0 for an unknown algorithm; otherwise it is the number of hex digits, two for each byte
  // of the hash (256 bits give 64).
  size_t size = 0;
  if (algorithm == "sha256") size = 64;
  if (algorithm == "sha384") size = 96;
  if (algorithm == "sha512") size = 128;
  if (size == 0) {
    // Compiled once and never deleted, so it stays usable during program exit.
    static const RE2* known_form = new RE2("^[a-z0-9]+(?:[.+_-][a-z0-9]+)*:[a-zA-Z0-9=_-]+$");
    return RE2::FullMatch(digest, *known_form) ? ErrDigestUnsupported() : ErrDigestInvalidFormat();
  }
  // Length is checked before the characters, so a digest that is both short and not hex is
  // reported as a length error.
  if (encoded.size() != size) return ErrDigestInvalidLength();
  for (char c : encoded) {
    // Upper case hex digits are refused too.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return ErrDigestInvalidFormat();
  }
  return absl::OkStatus();
}

absl::StatusOr<std::unique_ptr<Reference>> Parse(std::string_view s) {
  std::string name, tag, digest;
  if (!RE2::FullMatch(s, ReferenceRegexp(), &name, &tag, &digest)) {
    if (s.empty()) return ErrNameEmpty();
    // A second try in lower case only serves the message: "Nginx" would match as "nginx", so the
    // case is to blame. A text that fails both ways is a plain format error.
    if (RE2::FullMatch(ToLower(s), ReferenceRegexp())) return ErrNameContainsUppercase();
    return ErrReferenceInvalidFormat();
  }
  // The limit covers the whole name, domain included, but neither tag nor digest.
  if (name.size() > static_cast<size_t>(kNameTotalLengthMax)) return ErrNameTooLong();

  std::string domain, path;
  // A name that does not split is kept whole as the path, with no domain.
  if (!RE2::FullMatch(name, AnchoredNameRegexp(), &domain, &path)) {
    domain.clear();
    path = name;
  }
  if (!digest.empty()) {
    if (absl::Status st = ValidateDigest(digest); !st.ok()) return st;
  }

  // The grammar never accepts an empty name; kept for completeness.
  if (name.empty()) {
    if (!digest.empty()) return std::make_unique<DigestReference>(digest);
    return ErrNameEmpty();
  }
  Repository repo(domain, path);
  // Both parts are tested first; either single test would also match here and drop the other part.
  if (!tag.empty() && !digest.empty()) return std::make_unique<FullReference>(repo, tag, digest);
  if (!tag.empty()) return std::make_unique<TaggedReference>(repo, tag);
  if (!digest.empty()) return std::make_unique<CanonicalReference>(repo, digest);
  return std::make_unique<Repository>(repo);
}

}  // namespace vorn::portune::biz::edgeapp::overridemanager::reference
