// The probes: status 200 with an empty body.
#pragma once

#include "pkg/utils/httpserver/server.h"

namespace vorn::portune::grpcgateway::handler {

void SimpleHealthz(utils::httpserver::ResponseWriter& w);

}  // namespace vorn::portune::grpcgateway::handler
