/*
 * Takes an image text apart into a Components value and puts it back together. Parse lets the
 * reference library judge the syntax, then copies the name, cut in two by SplitHostname, and one
 * of tag or digest into the value. Callers change single parts and call String, which joins what
 * is left without asking the library again. The patterns are built on first use and shared by
 * later calls.
 */
#include "pkg/portune/biz/edgeapp/overridemanager/imageparser/imageparser.h"

#include "pkg/portune/biz/edgeapp/overridemanager/reference/reference.h"
#include "pkg/portune/biz/edgeapp/overridemanager/reference/regexp.h"

namespace vorn::portune::biz::edgeapp::overridemanager::imageparser {
namespace ref = ::vorn::portune::biz::edgeapp::overridemanager::reference;
namespace {

// Anchored at both ends, so a tag inside a longer text is no match. The object is never deleted,
// so it stays usable during program exit.
const RE2& AnchoredTagRegexp() {
  static const RE2* re = new RE2("^" + ref::kTagPat + "$");
  return *re;
}

const RE2& AnchoredDigestRegexp() {
  static const RE2* re = new RE2("^" + ref::kDigestPat + "$");
  return *re;
}

}  // namespace

const RE2& TagRegexp() {
  static const RE2* re = new RE2(ref::kTagPat);
  return *re;
}

const RE2& DigestRegexp() {
  static const RE2* re = new RE2(ref::kDigestPat);
  return *re;
}

std::string Components::FullRepository() const {
  return hostname_.empty() ? repository_ : hostname_ + "/" + repository_;
}

// The tag pattern is tried first. Clearing the other member matters because String and TagOrDigest
// prefer the tag: a leftover tag would hide a newly set digest.
void Components::SetTagOrDigest(const std::string& t) {
  if (RE2::FullMatch(t, AnchoredTagRegexp())) {
    tag_ = t;
    digest_.clear();
  } else if (RE2::FullMatch(t, AnchoredDigestRegexp())) {
    digest_ = t;
    tag_.clear();
  }
}

// Clears one member per call: when both are set the tag goes and the digest stays, so String then
// prints the digest.
void Components::RemoveTagOrDigest() {
  if (!tag_.empty()) {
    tag_.clear();
  } else {
    digest_.clear();
  }
}

std::string Components::String() const {
  if (!tag_.empty()) return FullRepository() + ":" + tag_;
  if (!digest_.empty()) return FullRepository() + "@" + digest_;
  return FullRepository();
}

std::pair<std::string, std::string> SplitHostname(std::string_view name) {
  size_t slash = name.find('/');
  if (slash == std::string_view::npos) return {"", std::string(name)};
  std::string_view head = name.substr(0, slash);
  // Without such a mark the first part belongs to the repository: "library/nginx" stays whole,
  // while "reg:5000/a/b" gives "reg:5000" and "a/b".
  if (head.find_first_of(".:") == std::string_view::npos && head != "localhost") return {"", std::string(name)};
  return {std::string(head), std::string(name.substr(slash + 1))};
}

absl::StatusOr<Components> Parse(std::string_view image) {
  absl::StatusOr<std::unique_ptr<ref::Reference>> parsed = ref::Parse(image);
  if (!parsed.ok()) return parsed.status();
  Components c;
  if (const auto* named = dynamic_cast<const ref::Named*>(parsed->get())) {
    auto [hostname, repository] = SplitHostname(named->Name());
    c.SetHostname(std::move(hostname));
    c.SetRepository(std::move(repository));
  }
  // A reference can be both Tagged and Digested, so the order of these two tests is what makes the
  // tag win.
  if (const auto* tagged = dynamic_cast<const ref::Tagged*>(parsed->get())) {
    c.SetTag(tagged->Tag());
  } else if (const auto* digested = dynamic_cast<const ref::Digested*>(parsed->get())) {
    c.SetDigest(digested->Digest());
  }
  return c;
}

}  // namespace vorn::portune::biz::edgeapp::overridemanager::imageparser
