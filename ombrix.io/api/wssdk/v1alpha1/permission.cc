/*
 * Decides whether a role's permission pattern covers a concrete permission, and collects what
 * several roles grant together. A pattern without "*" is compared as a whole; otherwise
 * SplitPermission cuts both texts at the dots and MatchPart compares them pair by pair. The
 * product test relies on the same split, so part counts mean the same throughout. Nothing here
 * keeps state between calls.
 */
#include "ombrix.io/api/wssdk/v1alpha1/permission.h"

namespace ombrix::api::wssdk::v1alpha1 {
namespace {

// One dot-free part against one pattern part: "*" takes one or more
// characters, everything else matches itself.
bool MatchPart(std::string_view pattern, std::string_view text) {
  // matched[j]: the pattern read so far matches text[0, j).
  std::vector<char> matched(text.size() + 1, 0), next(text.size() + 1, 0);
  // Before a pattern character is read, just the empty prefix matches; an empty pattern therefore
  // matches an empty part and nothing else.
  matched[0] = 1;
  for (char p : pattern) {
    std::fill(next.begin(), next.end(), 0);
    if (p == '*') {
      bool reachable = false;
      for (size_t j = 1; j <= text.size(); ++j) {
        // Reading matched[j - 1] makes "*" take at least one character, and the flag then carries
        // over the longer prefixes: "a*" matches "ab" and "abc", but not "a".
        reachable = reachable || matched[j - 1];
        next[j] = reachable;
      }
    } else {
      for (size_t j = 1; j <= text.size(); ++j) next[j] = matched[j - 1] && text[j - 1] == p;
    }
    matched.swap(next);
  }
  return matched[text.size()];
}

}  // namespace

// The parts are views into the caller's text, which must outlive them. There is at least one part:
// "" gives one empty part, "a..b" gives three.
std::vector<std::string_view> SplitPermission(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

Permission::Permission(std::string text) : text_(std::move(text)), has_pattern_(text_.find('*') != std::string::npos) {}

bool Permission::Check(std::string_view permission) const {
  if (!has_pattern_) return permission == text_;
  // "*" never takes a ".", so the dots of pattern and text pair up.
  const auto pattern_parts = SplitPermission(text_);
  const auto text_parts = SplitPermission(permission);
  if (pattern_parts.size() != text_parts.size()) return false;
  for (size_t i = 0; i < pattern_parts.size(); ++i) {
    if (!MatchPart(pattern_parts[i], text_parts[i])) return false;
  }
  return true;
}

bool PermEqualGProduct(std::string_view permission, std::string_view gproduct) {
  const auto parts = SplitPermission(permission);
  // A "*" counts here just as the whole first part: for product "p", "*.node.get" passes and
  // "p*.node.get" does not.
  return parts.size() == 3 && (parts[0] == "*" || parts[0] == gproduct);
}

// Roles missing from the table add nothing, so an empty result means that none of the roles grants
// a watched permission.
std::vector<std::string> MergePermission(const std::vector<std::string>& roles, const RolesPermissions& table) {
  if (table.empty()) return {};
  std::set<std::string> merged;
  for (const auto& role : roles) {
    auto it = table.find(role);
    if (it != table.end()) merged.insert(it->second.begin(), it->second.end());
  }
  return std::vector<std::string>(merged.begin(), merged.end());
}

}  // namespace ombrix::api::wssdk::v1alpha1
