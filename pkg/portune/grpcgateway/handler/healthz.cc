/*
 * Answers a probe by setting status 200 and writing no body.
 */
#include "pkg/portune/grpcgateway/handler/healthz.h"

namespace vorn::portune::grpcgateway::handler {

void SimpleHealthz(utils::httpserver::ResponseWriter& w) { w.SetStatus(200); }

}  // namespace vorn::portune::grpcgateway::handler
