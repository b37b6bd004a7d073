// What a call hands on to the calls it makes: its deadline and, towards the
// management cluster, its cancellation.
#pragma once

#include <memory>

#include <grpcpp/client_context.h>

#include "pkg/domainobj/keys/call_context.h"
#include "pkg/integration/kube/http_client.h"

namespace vorn::portune::biz::edgeunit {

integration::kube::Context KubeContextOf(const domainobj::keys::CallContext& ctx);
// For a call to the container-management service; carries no metadata.
std::unique_ptr<grpc::ClientContext> QuarnContextOf(const domainobj::keys::CallContext& ctx);

}  // namespace vorn::portune::biz::edgeunit
