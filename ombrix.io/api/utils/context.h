// What one call hands the SDKs: its metadata (the bearer token among them),
// how long it may take and whether its caller still waits, and, once a door
// verified the token, who the token names.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::api::utils {

// Who a verified bearer token names, as its claims say.
struct Caller {
  std::string id;        // claim "sub"
  std::string username;  // claim "preferred_username"
  std::vector<std::string> groups;
};

struct MetadataEntry {
  std::string key;  // lower case
  std::string value;
};

struct Context {
  // The call's metadata in arrival order; the first "authorization" value
  // is the bearer token ("Bearer <jwt>").
  std::vector<MetadataEntry> metadata;
  std::chrono::system_clock::time_point deadline = std::chrono::system_clock::time_point::max();
  // Stops when the caller gives up on the call.
  std::stop_token cancelled;
  // Read by a door from the very token the metadata names, once it verified
  // it; the SDKs then neither verify nor read that token again. Null: they do.
  std::shared_ptr<const Caller> caller;

  // The values of a lower-case key, in order.
  std::vector<std::string_view> Values(std::string_view key) const;
  const std::string* First(std::string_view key) const;
};

inline constexpr std::string_view kAuthorization = "authorization";

}  // namespace ombrix::api::utils
