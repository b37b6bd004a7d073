/*
 * Reads the expiry out of a join token and formats such a time for display. GetExpiredTime narrows
 * step by step, from four parts to decoded payload to JSON object to number, and each step returns
 * its own InvalidArgument text. The signature is not checked here, so the result only says what
 * the token claims. TimestampTodate depends on the process-wide TZ setting.
 */
#include "pkg/portune/biz/batchnode/token.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "pkg/portune/biz/batchnode/base64.h"
#include "pkg/utils/depthlimit/json_parse.h"

namespace vorn::portune::biz::batchnode {

absl::StatusOr<int64_t> GetExpiredTime(const std::string& token) {
  std::vector<std::string> parts = absl::StrSplit(token, '.');
  // An empty token splits into one empty part, so it fails here too, and `parts[2]` below is in
  // range.
  if (parts.size() != 4) return absl::InvalidArgumentError("invalid token format: expected 4 parts");
  absl::StatusOr<std::string> payload = DecodeBase64(parts[2], Base64Alphabet::kURLSafe);
  if (!payload.ok()) {
    return absl::InvalidArgumentError(absl::StrCat("failed to decode token payload: ", payload.status().message()));
  }
  // The parser limits nesting, so a deeply nested payload comes back as an error.
  absl::StatusOr<nlohmann::json> parsed = utils::depthlimit::ParseJson(*payload);
  // A JSON null reads as an empty object.
  if (!parsed.ok() || !(parsed->is_object() || parsed->is_null())) {
    return absl::InvalidArgumentError("failed to parse token payload as JSON");
  }
  const nlohmann::json& claims = *parsed;
  // Null is tested first and is reported as a missing exp, not as bad JSON.
  if (claims.is_null() || !claims.contains("exp")) {
    return absl::InvalidArgumentError("expiration time (exp) not found in token payload");
  }
  const nlohmann::json& exp = claims["exp"];
  if (!exp.is_number()) return absl::InvalidArgumentError("exp field is not a valid number");
  if (exp.is_number_integer()) {
    // A value such as 9223372036854775808 fits uint64 but would turn negative as int64, so it is
    // refused.
    if (exp.is_number_unsigned() && exp.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
      return absl::InvalidArgumentError("exp field is not a valid number");
    }
    return exp.get<int64_t>();
  }
  // Truncating comes before the range test: -3.7 becomes -3. The lower bound, -2^63, is itself a
  // valid int64, while 2^63 is not, hence `<` on one side and `>=` on the other.
  double value = std::trunc(exp.get<double>());
  // Outside the 64-bit range the conversion would be undefined.
  if (!std::isfinite(value) || value < -9.223372036854775808e18 || value >= 9.223372036854775808e18) {
    return absl::InvalidArgumentError("exp field is not a valid number");
  }
  return static_cast<int64_t>(value);
}

std::string TimestampTodate(int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  // localtime_r need not reread TZ by itself, so tzset runs first.
  std::tm local{};
  ::tzset();
  ::localtime_r(&t, &local);
  long offset = local.tm_gmtoff;
  char sign = offset < 0 ? '-' : '+';
  // The sign is printed separately, so the division works on the magnitude: -12600 gives '-',
  // 12600 / 3600 = 3 and 1800 / 60 = 30, printed as -0330.
  offset = std::labs(offset);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d %c%02ld%02ld %s", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, sign, offset / 3600,
                offset % 3600 / 60, local.tm_zone != nullptr ? local.tm_zone : "");
  return text;
}

}  // namespace vorn::portune::biz::batchnode
