// The call audit: every state-changing call leaves a record built from its
// method name, its request and its outcome, or from what its service put in
// the call's override record.
#pragma once

#include <memory>

#include "pkg/ports/audit_sink.h"
#include "pkg/portune/grpcserver/interceptor/unary.h"

namespace vorn::portune::grpcserver::interceptor::auditlog {

// With `enable` off no record is written, but services may still fill the
// override record. A null sink drops the records.
UnaryServerInterceptor NewInterceptor(bool enable, std::shared_ptr<ports::AuditSink> sink);

}  // namespace vorn::portune::grpcserver::interceptor::auditlog
