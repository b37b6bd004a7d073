// A product request handed to the container-management service: as it is
// when the product takes that service's own message, else rebuilt field by
// field under the same names (the caller's workspace left behind).
#pragma once

#include <grpcpp/client_context.h>

#include <type_traits>

#include "absl/status/statusor.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/integration/quarn/call.h"
#include "pkg/portune/biz/clusterresource/quarn_forward.h"
#include "pkg/utils/protocopy/copy_by_name.h"

namespace vorn::portune::biz::workload {

template <class QuarnRequest, class Request>
absl::StatusOr<QuarnRequest> AsQuarnRequest(const Request& request) {
  if constexpr (std::is_same_v<QuarnRequest, Request>) {
    return request;
  } else {
    QuarnRequest rebuilt;
    if (absl::Status st = utils::protocopy::CopyByName(request, rebuilt); !st.ok()) return st;
    return rebuilt;
  }
}

// One call of `method` with the request rebuilt; the answer and the error
// come back unchanged.
template <class Client, class QuarnRequest, class Request, class Response>
absl::Status ForwardRebuilt(const domainobj::keys::CallContext& ctx, Client& client,
                            absl::Status (Client::*method)(grpc::ClientContext*, const QuarnRequest&, Response*),
                            const Request& req, Response& resp) {
  auto q = AsQuarnRequest<QuarnRequest>(req);
  if (!q.ok()) return q.status();
  integration::quarn::OutgoingCall call(ctx);
  return (client.*method)(call.get(), *q, &resp);
}

}  // namespace vorn::portune::biz::workload
