// The API-permission table: URL patterns of the REST API with the permission
// code each requires, kept in the ConfigMap "api-permission-config".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"

namespace vorn::portune::authorization {

struct APIPermission {
  std::string url;         // "/"-separated; a "{}" segment matches any one segment
  std::string permission;  // handed unchanged to the workspace SDK
  std::string method;      // compared without regard to case
  std::vector<std::string> segments;  // url split at "/"
};

struct APIPermissions {
  std::vector<APIPermission> items;  // in file order
  // Positions in `items`, ascending, by segment count and lower-case method:
  // the only entries a request of that shape can match. Built by
  // ParseWithYAML (IndexItems); a table left without it is scanned whole.
  std::map<std::pair<size_t, std::string>, std::vector<size_t>, std::less<>> by_shape;

  void IndexItems();

  // The permission of the first entry whose pattern and method match.
  // `path_segments` is the decoded path split at its slashes (the leading
  // empty segment included), as the router matched it.
  std::optional<std::string> Match(const std::vector<std::string>& path_segments, std::string_view method) const;
};

// Same segment count, and each pattern segment "{}" or byte-equal.
bool MatchURL(const std::vector<std::string>& path_segments, const std::vector<std::string>& pattern_segments);

// The document under key "config.yaml"; "falied to parse API Permissions: <cause>".
absl::StatusOr<APIPermissions> ParseWithYAML(std::string_view text);

// "3,7,12"; "" for none.
std::string JoinWorkspacesIDs(const std::vector<int64_t>& ids);

}  // namespace vorn::portune::authorization
