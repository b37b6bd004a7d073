// The two shapes of call most cluster-resource RPCs take: a list that shows
// a caller only the namespaces it may see, and a call checked on what it
// names and forwarded as it is.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "absl/status/status.h"
#include "pkg/portune/biz/clusterresource/quarn_forward.h"
#include "pkg/portune/biz/clusterresource/request_reach.h"
#include "quarn.io/api/v1alpha1/quarn_core.client.h"

namespace vorn::portune::biz::clusterresource {

using CoreClient = ::quarn::io::api::v1alpha1::CoreClient;

// A list of `list_namespace`, or of every namespace of the cluster (empty),
// narrowed to what the caller may see; the page records stay quarn's.
template <class Request, class Quarn, class Response>
absl::Status ListInCluster(const CallContext& ctx, WorkspaceSDK& wscli, CoreClient& client,
                           absl::Status (CoreClient::*method)(grpc::ClientContext*, const Quarn&, Response*),
                           const Request& req, Response& resp, std::string_view list_namespace) {
  auto shown = CheckListIn(ctx, wscli, WorkspaceOf(req), req.cluster(), list_namespace);
  if (!shown.ok()) return shown.status();
  auto q = Rebuild<Quarn>(req);
  if (!q.ok()) return q.status();
  if (absl::Status st = Forward(ctx, client, method, *q, resp); !st.ok()) return st;
  shown->KeepShown(*resp.mutable_items(),
                   [](const auto& item) -> const std::string& { return NamespaceOfItem(item); });
  return absl::OkStatus();
}

// The request's cluster with the namespaces it names, as `op`, then the
// request as it is.
template <class Client, class Request, class Quarn, class Response>
absl::Status ForwardInCluster(const CallContext& ctx, WorkspaceSDK& wscli, Client& client,
                              absl::Status (Client::*method)(grpc::ClientContext*, const Quarn&, Response*),
                              const Request& req, Response& resp, Operation op,
                              std::initializer_list<std::string_view> namespaces) {
  if (absl::Status st = CheckNamed(ctx, wscli, WorkspaceOf(req), req.cluster(), namespaces, op); !st.ok()) return st;
  auto q = Rebuild<Quarn>(req);
  if (!q.ok()) return q.status();
  return Forward(ctx, client, method, *q, resp);
}

}  // namespace vorn::portune::biz::clusterresource
