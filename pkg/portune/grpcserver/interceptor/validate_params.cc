/*
 * Runs the request validator ahead of the inner layers and goes on to them when it finds no fault.
 */
#include "pkg/portune/grpcserver/interceptor/validate_params.h"

#include <utility>

namespace vorn::portune::grpcserver::interceptor {

UnaryServerInterceptor ValidateParams(RequestValidator validator) {
  return [validator = std::move(validator)](CallContext& ctx, const google::protobuf::Message& request,
                                            google::protobuf::Message& response, const UnaryServerInfo& info,
                                            UnaryHandler next) -> absl::Status {
    if (validator) {
      // Just the message of the validator's status is kept; whatever its code was, the caller sees
      // InvalidArgument.
      if (absl::Status st = validator(request); !st.ok()) return absl::InvalidArgumentError(st.message());
    }
    return next(ctx, request, response);
  };
}

}  // namespace vorn::portune::grpcserver::interceptor
