// What one call carries besides its request: the metadata its front door
// produced, where it came from, its deadline and cancellation, and the values
// the server's layers and services hand each other. Each value has a slot of
// its own, so storing one never hides another. Batch workers read a call's
// context from other threads, so it is passed explicitly, never kept in a
// thread-local.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "pkg/domainobj/audit/audit.h"
#include "pkg/domainobj/keys/call_identity.h"
#include "pkg/domainobj/keys/call_metadata.h"
#include "pkg/domainobj/keys/kept_answer.h"

namespace vorn::domainobj::keys {

// What a service asks the call audit to record in place of what it would
// derive from the method name and the request.
struct OverrideAuditContext {
  std::optional<audit::ObjectRef> obj_ref;
  std::string verb;
  std::string cluster;
};

// What a handler sends back beside its answer: header metadata, ahead of
// it, and trailer metadata, after it. Filled on the call's thread.
struct ResponseMetadata {
  CallMetadata header;
  CallMetadata trailer;
};

enum class CallOrigin {
  kInProcess,  // the REST gateway, which wrote the metadata itself
  kNetwork,    // a client of the RPC port
};

struct CallContext {
  // "/<package>.<Service>/<Method>".
  std::string full_method;
  CallMetadata metadata;
  CallOrigin origin = CallOrigin::kInProcess;
  // The transport's peer text of a network call ("ipv4:10.0.0.5:40112").
  std::string peer;
  std::chrono::system_clock::time_point deadline = std::chrono::system_clock::time_point::max();
  // Stops when the caller gives up on the call: a REST client that closed
  // its connection, a gRPC call cancelled or past its deadline.
  std::stop_token cancelled;
  // Made by the front door, which sends what the handler put in it; shared
  // by copies of the context. Null in a context built by hand.
  std::shared_ptr<ResponseMetadata> response_metadata;

  // Who calls and what it may reach: set once by the authorization step,
  // read by everything after it; null in a context built by hand, whose
  // service then asks in any of the caller's workspaces as the strictest
  // operation.
  std::shared_ptr<const CallIdentity> identity;

  // Set by the call audit before the handler runs; shared by copies of the
  // context, so a service may fill it through any copy on the call's thread.
  std::shared_ptr<OverrideAuditContext> override_audit;
  // Set by a door that takes an answer in its own form (REST text, wire
  // bytes): where a handler may leave its answer already written in that
  // form, once, whatever door asked (see KeptAnswer). Null on a door that
  // takes the response message only.
  KeptAnswer* answer = nullptr;
};

}  // namespace vorn::domainobj::keys
