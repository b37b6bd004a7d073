// The audit record a call leaves behind. The call audit fills what it knows
// of the call; the audit sender completes the rest before it sends it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorn::domainobj::audit {

struct ObjectRef {
  std::string name;
  std::string resource;
  std::string namespace_name;  // namespace
  std::string api_group;       // apiGroup
  std::string api_version;     // apiVersion
};

struct ResponseStatus {
  std::vector<std::string> metadata;
  std::string status;
  std::string reason;
  int32_t code = 0;
};

struct UserInfo {
  std::string username;
  std::vector<std::string> groups;
};

struct Audit {
  // Filled by the call audit.
  std::string request_uri;  // RequestURI
  std::string verb;
  std::optional<ObjectRef> object_ref;
  ResponseStatus response_status;
  std::chrono::system_clock::time_point request_received_timestamp;
  std::string cluster_name;

  // Filled by the audit sender.
  std::string kind;
  std::string api_version;
  std::string level;
  std::string stage;
  UserInfo user;
  std::vector<std::string> source_ips;
  std::string user_agent;
  std::chrono::system_clock::time_point stage_timestamp;

  // Left empty by the server.
  std::string audit_id;
  std::optional<UserInfo> impersonated_user;
  std::map<std::string, std::string> annotations;
  std::string extra_explain;
};

}  // namespace vorn::domainobj::audit
