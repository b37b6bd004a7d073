// The two shapes of call most cluster-resource RPCs take: a list that shows
// a caller only the namespaces it may see, and a call forwarded as it is.
// What a request names the authorization step has asked before either.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "pkg/domainobj/access/call_reach.h"
#include "pkg/integration/userresources/workspace_resources.h"
#include "pkg/portune/biz/clusterresource/quarn_forward.h"
#include "quarn.io/api/v1alpha1/quarn_core.client.h"

namespace vorn::portune::biz::clusterresource {

using CoreClient = ::quarn::io::api::v1alpha1::CoreClient;
using WorkspaceSDK = integration::userresources::VisibleWorkspaceResources;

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

// A list that shows all it gets goes out as it came.
inline Answer AnswerOf(const domainobj::access::ListFilter& shown) {
  return shown.ShowsAll() ? Answer::kAsSent : Answer::kReadHere;
}

// A list of `list_namespace`, or of every namespace of the cluster (empty),
// narrowed to what the caller may see; the page records stay quarn's.
template <class Request, class Quarn, class Response>
absl::Status ListInCluster(const CallContext& ctx, WorkspaceSDK& wscli, CoreClient& client,
                           absl::Status (CoreClient::*method)(utils::grpc::ClientCall*, const Quarn&, Response*),
                           const Request& req, Response& resp, std::string_view list_namespace) {
  auto shown = domainobj::access::CallListFilter(ctx, wscli, req.cluster(), list_namespace);
  if (!shown.ok()) return shown.status();
  if (absl::Status st = ForwardRebuilt(ctx, client, method, req, resp, AnswerOf(*shown)); !st.ok()) return st;
  shown->KeepShown(*resp.mutable_items(),
                   [](const auto& item) -> const std::string& { return NamespaceOfItem(item); });
  return absl::OkStatus();
}

}  // namespace vorn::portune::biz::clusterresource
