// The two shapes of call most cluster-resource RPCs take: a call checked
// on the cluster alone and forwarded as it is, and a list that shows a
// caller only the namespaces it may see.
#pragma once

#include <cstdint>
#include <string>

#include "absl/status/status.h"
#include "pkg/portune/biz/clusterresource/quarn_forward.h"
#include "pkg/portune/biz/clusterresource/resource_access.h"
#include "quarn.io/api/v1alpha1/quarn_core.client.h"

namespace vorn::portune::biz::clusterresource {

using CoreClient = ::quarn::io::api::v1alpha1::CoreClient;

// A list of `list_namespace` (empty: every namespace, and then it shows
// only what the caller may see). Checks the cluster, and the namespace too
// when `namespace_checked`.
template <class Request, class Quarn, class Response>
absl::Status ListInCluster(const CallContext& ctx, const ResourceAccess& access, CoreClient& client,
                           grpc::Status (CoreClient::*method)(grpc::ClientContext*, const Quarn&, Response*),
                           const Request& req, Response& resp, const std::string& list_namespace,
                           bool namespace_checked = false) {
  const int64_t ws = WorkspaceOf(req);
  auto model = access.CheckList(ctx, ws, req.cluster(), list_namespace, namespace_checked);
  if (!model.ok()) return model.status();
  auto q = Rebuild<Quarn>(req);
  if (!q.ok()) return q.status();
  if (absl::Status st = Forward(ctx, client, method, *q, resp); !st.ok()) return st;
  ResourceAccess::KeepShown(*resp.mutable_items(), model->get(), ws, req.cluster());
  return absl::OkStatus();
}

// The check of the cluster (and of `checked_namespace` when one is given),
// then the request as it is.
template <class Client, class Request, class Quarn, class Response>
absl::Status ForwardInCluster(const CallContext& ctx, const ResourceAccess& access, Client& client,
                              grpc::Status (Client::*method)(grpc::ClientContext*, const Quarn&, Response*),
                              const Request& req, Response& resp, const std::string& checked_namespace = "") {
  if (absl::Status st = access.Check(ctx, WorkspaceOf(req), req.cluster(), checked_namespace); !st.ok()) return st;
  auto q = Rebuild<Quarn>(req);
  if (!q.ok()) return q.status();
  return Forward(ctx, client, method, *q, resp);
}

}  // namespace vorn::portune::biz::clusterresource
