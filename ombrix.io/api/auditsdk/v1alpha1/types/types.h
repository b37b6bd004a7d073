// The audit record as the global-management audit service receives it, and
// the two interfaces of the audit SDK.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "ombrix.io/api/utils/context.h"

namespace ombrix::api::auditsdk::v1alpha1::types {

// The record's user is the caller its door read, else the one its
// "authorization" metadata names; "audit", "x-real-ip" and
// "audit-user-agent" complete it.
using Context = ombrix::api::utils::Context;
// Unset: written as the year-1 instant.
using Time = std::optional<std::chrono::system_clock::time_point>;

struct User {
  std::string username;
  std::optional<std::vector<std::string>> groups;  // null when none
};
using ImpersonatedUser = User;

struct ObjectRef {
  std::string name;
  std::string resource;
  std::string namespace_;
  std::string api_group;
  std::string api_version;
};

struct ResponseStatus {
  std::optional<std::set<std::string>> metadata;
  std::string status;
  std::string reason;
  int32_t code = 0;
};

struct Annotations {
  std::string authorization_k8s_io_decision;
  std::string authorization_k8s_io_reason;
};

struct Audit {
  std::string kind;
  std::string api_version;
  std::string level;
  std::string audit_id;
  std::string stage;
  std::string request_uri;
  std::string verb;
  User user;
  ImpersonatedUser impersonated_user;
  std::optional<std::vector<std::string>> source_ips;
  std::string user_agent;
  ObjectRef object_ref;
  ResponseStatus response_status;
  Time request_received_timestamp;
  Time stage_timestamp;
  Annotations annotations;
  std::string cluster_name;
  std::optional<std::map<std::string, std::string>> extra_explain;
};

// One stage of delivery: the sender, or the buffer in front of it.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::string Name() const = 0;
  // False when the records could not be delivered.
  virtual bool ProcessEvents(std::vector<Audit> records) = 0;
  virtual void Shutdown() = 0;
};

class AuditInterface {
 public:
  virtual ~AuditInterface() = default;
  // Sends what is still queued (bounded in time) and stops delivery.
  virtual void CloseAudit() = 0;
  // Completes the record from the call and queues it; never waits for room.
  virtual void WriteAudit(const Context& ctx, Audit record) = 0;
};

}  // namespace ombrix::api::auditsdk::v1alpha1::types
