// What a call hands on to its calls of the management cluster's API: its
// deadline and cancellation.
#pragma once

#include "pkg/domainobj/keys/call_context.h"
#include "pkg/kubeclient/client/http_client.h"

namespace vorn::portune::biz::edgeunit {

kubeclient::Context KubeContextOf(const domainobj::keys::CallContext& ctx);

}  // namespace vorn::portune::biz::edgeunit
