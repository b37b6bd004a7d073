// The questions a cluster-resource request puts to the access engine: the
// cluster it names with each namespace it names (path, query or body), and
// for a list across a cluster the filter of what the caller may see. The
// engine decides; this only reads the names out of the request.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "pkg/domainobj/access/compiled_question.h"
#include "pkg/domainobj/access/decision.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/integration/userresources/workspace_resources.h"

namespace vorn::portune::biz::clusterresource {

using domainobj::access::ListFilter;
using domainobj::access::Operation;
using domainobj::keys::CallContext;
using WorkspaceSDK = integration::userresources::VisibleWorkspaceResources;

// The workspace a request names; requests of the unscoped versions name
// none, and 0 asks for any of the caller's workspaces.
template <class Request>
int64_t WorkspaceOf(const Request& request) {
  if constexpr (requires { request.workspaceid(); }) {
    return request.workspaceid();
  } else {
    return 0;
  }
}

using domainobj::access::NamespaceInJSON;

// The cluster with each namespace named (empty ones and repeats skipped),
// as `op`, the first refusal ending it. When none is named, the cluster
// alone as `unnamed`: kWriteClusterScoped for a write that addresses a
// cluster-scoped object when it names no namespace.
absl::Status CheckNamed(const CallContext& ctx, WorkspaceSDK& wscli, int64_t workspace_id, std::string_view cluster,
                        std::initializer_list<std::string_view> namespaces, Operation op, Operation unnamed);

inline absl::Status CheckNamed(const CallContext& ctx, WorkspaceSDK& wscli, int64_t workspace_id,
                               std::string_view cluster, std::initializer_list<std::string_view> namespaces,
                               Operation op) {
  return CheckNamed(ctx, wscli, workspace_id, cluster, namespaces, op, op);
}

// A write of an object given as JSON (`data`): without a namespace of its
// own the request addresses the cluster's scope, whatever namespace its
// object names (one a cluster-scoped object would not keep), so the cluster
// must be held whole; with one, the object's namespace counts beside it.
template <class Request>
absl::Status CheckObjectWrite(const CallContext& ctx, WorkspaceSDK& wscli, const Request& req) {
  const int64_t ws = WorkspaceOf(req);
  if (req.namespace_().empty()) return CheckNamed(ctx, wscli, ws, req.cluster(), {}, Operation::kWriteClusterScoped);
  return CheckNamed(ctx, wscli, ws, req.cluster(), {req.namespace_(), NamespaceInJSON(req.data())},
                    Operation::kWriteNamespaced);
}

// A list of `list_namespace` checks that namespace and shows all it gets;
// one across the cluster (empty) gets the filter of the caller's grants.
absl::StatusOr<ListFilter> CheckListIn(const CallContext& ctx, WorkspaceSDK& wscli, int64_t workspace_id,
                                       std::string_view cluster, std::string_view list_namespace);

// The namespace an item of a list stands in: an event that of the object
// it is about.
template <class Item>
const std::string& NamespaceOfItem(const Item& item) {
  if constexpr (requires { item.involved_object(); }) {
    return item.involved_object().namespace_();
  } else {
    return item.metadata().namespace_();
  }
}

}  // namespace vorn::portune::biz::clusterresource
