// Requests the access log and the authorization leave alone: the Swagger
// files and the probes.
#pragma once

#include <memory>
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
  explicit RegexURLSkipMatcher(std::vector<URLRule> rules) : skip_url_rules_(std::move(rules)) {}
  bool MatchSkip(std::string_view method, std::string_view decoded_path) const;

 private:
  std::vector<URLRule> skip_url_rules_;
};

// "^/swagger/" any method; "^/healthz" and "^/readyz" for GET.
const RegexURLSkipMatcher& SkipLoggerMatcher();

}  // namespace vorn::portune::grpcgateway::middleware
