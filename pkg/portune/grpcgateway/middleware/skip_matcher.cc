/*
 * Decides whether a request is exempt by testing its method and path against a list of rules,
 * ending at the first match. The constructor derives a literal prefix from each regex that allows
 * it, and MatchSkip uses that in place of the regex.
 */
#include "pkg/portune/grpcgateway/middleware/skip_matcher.h"

namespace vorn::portune::grpcgateway::middleware {
namespace {

// Leaving a character out here only costs speed, as its pattern then goes to the regex. Adding one
// with a regex meaning, such as the dot, would change what matches.
bool Plain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '_' ||
         c == '-';
}

// Only where "^" is the start of the text and the rest reads as itself.
std::optional<std::string> LiteralPrefix(const RE2& re) {
  const std::string& pattern = re.pattern();
  const RE2::Options& o = re.options();
  if (!re.ok() || !o.case_sensitive() || o.literal() || (o.posix_syntax() && !o.one_line())) return std::nullopt;
  if (pattern.empty() || pattern[0] != '^') return std::nullopt;
  // ^/swagger/ gives /swagger/, while ^/v[0-9]+/probe stops at the bracket and gives nothing.
  for (size_t i = 1; i < pattern.size(); ++i) {
    if (!Plain(pattern[i])) return std::nullopt;
  }
  return pattern.substr(1);
}

}  // namespace

RegexURLSkipMatcher::RegexURLSkipMatcher(std::vector<URLRule> rules) : skip_url_rules_(std::move(rules)) {
  // Both vectors share their indexes, so a rule and its prefix must be added or moved together.
  literal_prefixes_.reserve(skip_url_rules_.size());
  for (const URLRule& rule : skip_url_rules_) literal_prefixes_.push_back(LiteralPrefix(*rule.skip_regx));
}

bool RegexURLSkipMatcher::MatchSkip(std::string_view method, std::string_view decoded_path) const {
  for (size_t i = 0; i < skip_url_rules_.size(); ++i) {
    const URLRule& rule = skip_url_rules_[i];
    bool applies = rule.methods.empty();
    for (const std::string& m : rule.methods) applies = applies || m == method;
    if (!applies) continue;
    const bool matched = literal_prefixes_[i].has_value()
                             ? decoded_path.starts_with(*literal_prefixes_[i])
                             : RE2::PartialMatch(re2::StringPiece(decoded_path.data(), decoded_path.size()),
                                                 *rule.skip_regx);
    if (matched) return true;
  }
  return false;
}

const RegexURLSkipMatcher& SkipLoggerMatcher() {
  static const RegexURLSkipMatcher matcher = [] {
    std::vector<URLRule> rules;
    rules.push_back({std::make_unique<RE2>("^/swagger/"), {}});
    rules.push_back({std::make_unique<RE2>("^/healthz"), {"GET"}});
    rules.push_back({std::make_unique<RE2>("^/readyz"), {"GET"}});
    return RegexURLSkipMatcher(std::move(rules));
  }();
  return matcher;
}

}  // namespace vorn::portune::grpcgateway::middleware
