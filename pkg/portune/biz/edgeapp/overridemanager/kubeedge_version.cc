/*
 * Reads a version text in two stages: ParseTolerantVersion first repairs the text (spaces, "v",
 * leading zeros, missing numbers), then checks the result strictly as a semantic version.
 * Splitting at no more than two dots keeps a suffix with its own dots attached to the patch part.
 * Suffixes are checked but not returned, so "1.21.0-rc.1" and "1.21.0" give equal results.
 */
#include "pkg/portune/biz/edgeapp/overridemanager/kubeedge_version.h"

#include <string>
#include <vector>

#include <charconv>

namespace vorn::portune::biz::edgeapp::overridemanager {
namespace {

absl::Status InvalidVersion() { return absl::InternalError("Invalid version format"); }

bool IsDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Fails on an empty text, on a non-digit, and on a number too large for 64 bits, which from_chars
// reports through ec.
bool ParseNumber(std::string_view s, uint64_t& out) {
  if (!IsDigits(s)) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Splits at sep, at most max_parts parts (the last keeps the rest).
std::vector<std::string> Split(std::string_view s, char sep, size_t max_parts) {
  std::vector<std::string> parts;
  // Stops one part short so the remainder becomes the last part: with a limit of 3, "1.2.3-rc.1"
  // gives "1", "2" and "3-rc.1". With npos as the limit the loop ends when no separator is left.
  while (parts.size() + 1 < max_parts) {
    size_t at = s.find(sep);
    if (at == std::string_view::npos) break;
    parts.emplace_back(s.substr(0, at));
    s.remove_prefix(at + 1);
  }
  parts.emplace_back(s);
  return parts;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Dot-separated identifiers of letters, digits and dashes; numeric
// pre-release identifiers carry no leading zero.
bool ValidIdentifiers(std::string_view s, bool prerelease) {
  // Split returns at least one part, so an empty suffix, as in "1.2.3-", yields one empty
  // identifier and is refused.
  for (const std::string& id : Split(s, '.', std::string::npos)) {
    if (id.empty()) return false;
    for (char c : id) {
      bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!alnum && c != '-') return false;
    }
    if (prerelease && IsDigits(id) && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

}  // namespace

absl::StatusOr<SemanticVersion> ParseTolerantVersion(std::string_view text) {
  std::string_view s = text;
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  if (s.starts_with('v')) s.remove_prefix(1);
  std::vector<std::string> parts = Split(s, '.', 3);
  if (parts.size() < 3) {
    // Must come before the padding: "1.20-rc1" would otherwise become "1", "20-rc1" and "0", with
    // the suffix in the middle.
    if (parts.back().find_first_of("+-") != std::string::npos) return InvalidVersion();
    while (parts.size() < 3) parts.push_back("0");
  }
  for (std::string& p : parts) {
    if (p.size() > 1) {
      // "020" becomes "20". A part of zeros alone is erased completely, and "0-rc" shrinks to
      // "-rc"; the insert below gives both their zero back.
      p.erase(0, p.find_first_not_of('0'));
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 loses the length of the one-letter text inserted here and warns of
// a copy past any object's size, or overlapping itself; the insert copies one
// byte from a literal.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
      if (p.empty() || p[0] < '0' || p[0] > '9') p.insert(0, "0");
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    }
  }

  SemanticVersion v;
  if (!ParseNumber(parts[0], v.major) || !ParseNumber(parts[1], v.minor)) return InvalidVersion();
  std::string_view rest = parts[2];
  // The first of the two signs decides: in "0+b-1" the dash comes after the plus and so belongs to
  // the build text.
  size_t end = rest.find_first_of("-+");
  if (!ParseNumber(rest.substr(0, end), v.patch)) return InvalidVersion();
  if (end == std::string_view::npos) return v;
  rest.remove_prefix(end);
  if (rest[0] == '-') {
    size_t plus = rest.find('+');
    // The pre-release text lies between the dash and the plus: for "-rc.1+b5" the plus is at 5, so
    // 4 characters from position 1 give "rc.1".
    if (!ValidIdentifiers(rest.substr(1, plus == std::string_view::npos ? plus : plus - 1), true)) {
      return InvalidVersion();
    }
    if (plus == std::string_view::npos) return v;
    rest.remove_prefix(plus);
  }
  if (!ValidIdentifiers(rest.substr(1), false)) return InvalidVersion();
  return v;
}

}  // namespace vorn::portune::biz::edgeapp::overridemanager
