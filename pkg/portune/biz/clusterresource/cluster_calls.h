// The two shapes of call most cluster-resource RPCs take: a list that shows
// a caller only the namespaces it may see, and a call forwarded as it is.
// What a request names the authorization step has asked before either.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "pkg/domainobj/access/call_reach.h"
#include "pkg/integration/quarn/list_items_wire.h"
#include "pkg/integration/userresources/workspace_resources.h"
#include "pkg/portune/biz/clusterresource/quarn_forward.h"
#include "pkg/utils/grpc/peer_message.h"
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

// One call of a list that `shown` narrows. The items it does not show are
// left out of the answer's bytes before the rest is parsed, as strictly as
// the transport parses: one the caller may not see fails nothing and is
// never read. A list that shows all it gets is answered as `as_all` says.
// The page records stay quarn's.
template <class Client, class Quarn, class Response>
absl::Status ForwardShown(const CallContext& ctx, Client& client,
                          absl::Status (Client::*method)(utils::grpc::ClientCall*, const Quarn&, Response*),
                          const Quarn& request, Response& response, const domainobj::access::ListFilter& shown,
                          Answer as_all = Answer::kReadHere) {
  if (shown.ShowsAll()) return Forward(ctx, client, method, request, response, as_all);
  integration::quarn::OutgoingCall call(ctx);
  call.get()->KeepAnswerBytes();
  if (absl::Status st = (client.*method)(call.get(), request, &response); !st.ok()) return st;
  if (const auto& bytes = call.get()->answer_bytes(); bytes.has_value()) {
    const auto kept = integration::quarn::ItemsShownWire(*bytes, *response.GetDescriptor(),
                                                         [&](std::string_view ns) { return shown.Shows(ns); });
    if (absl::Status parsed = utils::grpc::ParsePeerMessage(kept ? *kept : *bytes, &response); !parsed.ok()) {
      return utils::grpc::UnmarshalFailure(parsed.message());
    }
  }
  // What was parsed whole, by the transport or here, is narrowed now.
  shown.KeepShown(*response.mutable_items(),
                  [](const auto& item) -> const std::string& { return NamespaceOfItem(item); });
  return absl::OkStatus();
}

// A list of `list_namespace`, or of every namespace of the cluster (empty),
// narrowed to what the caller may see; the page records stay quarn's.
template <class Request, class Quarn, class Response>
absl::Status ListInCluster(const CallContext& ctx, WorkspaceSDK& wscli, CoreClient& client,
                           absl::Status (CoreClient::*method)(utils::grpc::ClientCall*, const Quarn&, Response*),
                           const Request& req, Response& resp, std::string_view list_namespace) {
  auto shown = domainobj::access::CallListFilter(ctx, wscli, req.cluster(), list_namespace);
  if (!shown.ok()) return shown.status();
  auto q = Rebuild<Quarn>(req);
  if (!q.ok()) return q.status();
  return ForwardShown(ctx, client, method, *q, resp, *shown, Answer::kAsSent);
}

}  // namespace vorn::portune::biz::clusterresource
