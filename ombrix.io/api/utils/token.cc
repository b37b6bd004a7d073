/*
 * Turns the authorization values of a call into a user name, an id and groups. ExtractInfoFromCtx
 * sorts out absent metadata and absent values, then ReadInfo has FormatPayload split the token and
 * decode its middle piece to JSON, and picks the claims in the order name, id, groups. That order
 * shows in the result, since a failure at one step leaves the earlier fields filled.
 */
#include "ombrix.io/api/utils/token.h"

#include <sstream>

#include "ombrix.io/api/utils/sdk_error.h"
#include "pkg/utils/depthlimit/json_parse.h"
#include "pkg/utils/textconv/base64url.h"

namespace ombrix::api::utils {

absl::StatusOr<nlohmann::json> FormatPayload(const std::string& authorization) {
  std::istringstream words(authorization);
  std::vector<std::string> parts;
  // Splitting on whitespace accepts several blanks or a tab after the scheme, but the scheme
  // itself is compared case-sensitively.
  for (std::string w; words >> w;) parts.push_back(w);
  if (parts.size() != 2 || parts[0] != "Bearer") return BadToken.ToStatus();
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t dot = parts[1].find('.', start);
    // Empty pieces count too: "a..c" gives "a", "" and "c" and passes the test for three.
    pieces.push_back(parts[1].substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (pieces.size() != 3) return BadToken.ToStatus();
  auto payload = vorn::utils::textconv::DecodeRawURLBase64(pieces[1]);
  if (!payload.ok()) return payload.status();
  auto parsed = vorn::utils::depthlimit::ParseJson(*payload);
  if (!parsed.ok()) return absl::InvalidArgumentError("invalid character in token payload");
  nlohmann::json& claims = *parsed;
  // A null payload counts as an empty set of claims, so ReadInfo reports TokenNoUsername and not a
  // type error.
  if (claims.is_null()) return nlohmann::json::object();
  if (!claims.is_object()) {
    return absl::InvalidArgumentError("json: cannot unmarshal " + std::string(claims.type_name()) +
                                      " into Go value of type map[string]interface {}");
  }
  return claims;
}

namespace {

ExtractResult ReadInfo(const std::string& authorization) {
  ExtractResult r;
  auto claims = FormatPayload(authorization);
  if (!claims.ok()) return {{}, claims.status()};
  auto name = claims->find("preferred_username");
  if (name == claims->end() || !name->is_string()) return {{}, TokenNoUsername.ToStatus()};
  r.info.username = name->get<std::string>();
  auto sub = claims->find("sub");
  if (sub == claims->end() || !sub->is_string()) {
    r.error = TokenNoUserId.ToStatus();
    return r;
  }
  r.info.id = sub->get<std::string>();
  if (auto groups = claims->find("groups"); groups != claims->end()) {
    if (!groups->is_array()) {
      r.error = TokenGroupsError.ToStatus();
      return r;
    }
    for (const auto& g : *groups) {
      if (!g.is_string()) continue;
      // The list is created at the first string, so [] and [7] leave groups absent, while
      // ["dev",7] gives one group.
      if (!r.info.groups) r.info.groups.emplace();
      r.info.groups->push_back(g.get<std::string>());
    }
  }
  return r;
}

}  // namespace

ExtractResult ExtractInfoFromCtx(const std::vector<std::string>* authorization) {
  if (authorization == nullptr) return {{}, MetadataNotExits.ToStatus()};
  if (authorization->empty()) return {{}, ErrorTokenNotFound.ToStatus()};
  return ReadInfo(authorization->front());
}

}  // namespace ombrix::api::utils
