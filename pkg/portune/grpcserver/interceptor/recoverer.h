#pragma once

#include <string>

#include "pkg/portune/grpcserver/interceptor/unary.h"

namespace vorn::portune::grpcserver::interceptor {

// Logs every error of the inner layers; a handler that throws ends its call
// with Internal and the exception's text, and the server goes on.
UnaryServerInterceptor Recoverer();

// The calling thread's stack, one frame a line, for "panic" log lines.
std::string StackTrace();

}  // namespace vorn::portune::grpcserver::interceptor
