// Who makes a call, as the front door that let it in resolved it: once per
// call, carried by the call's context. The identity keys of the call's
// metadata are written from the same answer for whatever reads the wire
// form (outgoing metadata, audit records).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg/domainobj/keys/call_context.h"

namespace vorn::domainobj::keys {

struct Caller {
  std::string authorization;  // the bearer token as sent, trimmed
  std::string user;           // the verified token's user name; "" when it names none
  std::vector<std::string> groups;  // the verified token's groups
  bool admin = false;         // holds a global role named "Admin"
  bool platform_role = false;  // holds at least one global role
  std::vector<int64_t> workspace_ids;  // visible workspaces, ascending; empty for a platform role
  // The door verified `authorization` and read `user`, `id` and `groups`
  // from its claims without error: what asks who calls within this call,
  // with this same token, need not verify it again.
  bool verified = false;
  std::string id;  // the verified token's subject
  // The workspaces whose roles grant what the call does (its route's
  // permission, and for join credentials the right to create edge nodes):
  // only these count for its reach. Unset: every workspace of the caller,
  // as for an administrator, a global role that grants it, or a route that
  // needs no permission.
  std::optional<std::vector<int64_t>> acting_workspaces;
};

// The caller its door resolved; for a context no door resolved, a caller
// with its token and nothing else (no role, no workspace).
Caller CallerOf(const CallContext& ctx);

// The caller its door resolved, when the door verified the very token the
// call's metadata names (its first "authorization" value, trimmed); null
// otherwise, and the token is to be verified as ever.
const Caller* VerifiedCallerOf(const CallContext& ctx);

}  // namespace vorn::domainobj::keys
