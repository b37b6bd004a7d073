// One HTTP request on its way through the gateway's layers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pkg/domainobj/keys/call_metadata.h"
#include "pkg/domainobj/keys/caller.h"
#include "pkg/portune/grpcgateway/mux/router.h"
#include "pkg/utils/httpserver/server.h"

namespace vorn::portune::grpcgateway::middleware {

struct Exchange {
  const utils::httpserver::Request& request;
  // Layers may wrap the writer; the inner ones write through the wrapper.
  utils::httpserver::ResponseWriter* writer;
  // The request's path, percent-decoded.
  std::string decoded_path;
  // The call-metadata keys our own layers set (audit, identity); they
  // replace whatever a client sent under those names.
  domainobj::keys::CallMetadata metadata;
  // The gateway route the request reached, when it is a REST request that
  // matched one; the permission check is made on it.
  mux::MatchOutcome outcome = mux::MatchOutcome::kNotFound;
  const mux::RouteMatch* match = nullptr;
};

using Handler = std::function<void(Exchange&)>;
using Middleware = std::function<Handler(Handler)>;

// Applies `layers` so that the first is outermost.
Handler Chain(const std::vector<Middleware>& layers, Handler last);

}  // namespace vorn::portune::grpcgateway::middleware
