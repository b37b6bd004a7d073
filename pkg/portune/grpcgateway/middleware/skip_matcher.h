// Requests the access log and the authorization leave alone: the Swagger
// files and the probes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "re2/re2.h"

namespace vorn::portune::grpcgateway::middleware {

struct URLRule {
  std::unique_ptr<RE2> skip_regx;  // matched against the decoded path, unanchored
  std::vector<std::string> methods;  // exact; empty means every method
};

class RegexURLSkipMatcher {
 public:
  explicit RegexURLSkipMatcher(std::vector<URLRule> rules);
  bool MatchSkip(std::string_view method, std::string_view decoded_path) const;

 private:
  std::vector<URLRule> skip_url_rules_;
  // For each rule, the text its regex reduces to when it is "^" and plain
  // characters: every call asks, and a prefix test is far cheaper.
  std::vector<std::optional<std::string>> literal_prefixes_;
};

// "^/swagger/" any method; "^/healthz" and "^/readyz" for GET.
const RegexURLSkipMatcher& SkipLoggerMatcher();

}  // namespace vorn::portune::grpcgateway::middleware
