#include "pkg/portune/grpcgateway/middleware/skip_matcher.h"

namespace vorn::portune::grpcgateway::middleware {

bool RegexURLSkipMatcher::MatchSkip(std::string_view method, std::string_view decoded_path) const {
  for (const URLRule& rule : skip_url_rules_) {
    bool applies = rule.methods.empty();
    for (const std::string& m : rule.methods) applies = applies || m == method;
    if (applies && RE2::PartialMatch(re2::StringPiece(decoded_path.data(), decoded_path.size()), *rule.skip_regx)) {
      return true;
    }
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
