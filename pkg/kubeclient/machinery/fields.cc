/*
 * Parses field selector text into requirements and tests field maps against them. Parse splits the
 * text into terms, finds each term's operator and unescapes the value; Matches then needs every
 * requirement to hold.
 */
#include "pkg/kubeclient/machinery/fields.h"

namespace vorn::kubeclient::inline machinery {
namespace {

// Splits on unescaped commas; a backslash escapes the next character.
std::vector<std::string> SplitTerms(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      // The backslash is kept for Unescape to remove. "a=x\,y,b=z" splits into "a=x\,y" and "b=z",
      // and the first value ends up as "x,y".
      cur += s[i];
      cur += s[++i];
    } else if (s[i] == ',') {
      out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += s[i];
    }
  }
  out.push_back(std::move(cur));
  return out;
}

std::string Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) ++i;
    out += s[i];
  }
  return out;
}

}  // namespace

absl::StatusOr<FieldSelector> FieldSelector::Parse(std::string_view text) {
  FieldSelector sel;
  if (text.empty()) return sel;
  for (const auto& term : SplitTerms(text)) {
    // Empty terms are skipped, so "a=b," gives one requirement.
    if (term.empty()) continue;
    FieldRequirement r;
    size_t pos;
    // The longer operators go first: looking for "=" alone would read "a!=b" as field "a!" and
    // "a==b" as value "=b".
    if ((pos = term.find("!=")) != std::string::npos) {
      r.equal = false;
      r.field = term.substr(0, pos);
      r.value = Unescape(std::string_view(term).substr(pos + 2));
    } else if ((pos = term.find("==")) != std::string::npos) {
      r.field = term.substr(0, pos);
      r.value = Unescape(std::string_view(term).substr(pos + 2));
    } else if ((pos = term.find('=')) != std::string::npos) {
      r.field = term.substr(0, pos);
      r.value = Unescape(std::string_view(term).substr(pos + 1));
    } else {
      return absl::InvalidArgumentError("invalid selector: '" + std::string(text) + "'; can't understand '" + term + "'");
    }
    sel.requirements_.push_back(std::move(r));
  }
  return sel;
}

bool FieldSelector::Matches(const std::map<std::string, std::string>& fields) const {
  for (const auto& r : requirements_) {
    auto it = fields.find(r.field);
    const std::string& have = it == fields.end() ? std::string() : it->second;
    // Fails when the comparison disagrees with the operator: for "!=", equal is false, so matching
    // values give true != false.
    if ((have == r.value) != r.equal) return false;
  }
  return true;
}

}  // namespace vorn::kubeclient::machinery
