// The wire under the generated blocking clients: one unary call at a time
// per calling thread, many threads at once.
#pragma once

#include <string_view>

#include "absl/status/status.h"
#include "google/protobuf/message_lite.h"
#include "pkg/utils/grpc/client_call.h"

namespace vorn::utils::grpc {

class UnaryTransport {
 public:
  virtual ~UnaryTransport() = default;

  // Sends request to method ("/package.Service/Method") and parses the
  // answer into response. A peer's status comes back with its code and
  // message; one our side ended reads "context deadline exceeded" or
  // "context canceled".
  virtual absl::Status Call(std::string_view method, ClientCall& call, const google::protobuf::MessageLite& request,
                            google::protobuf::MessageLite* response) = 0;
};

}  // namespace vorn::utils::grpc
