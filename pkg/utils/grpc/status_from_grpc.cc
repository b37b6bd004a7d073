#include "pkg/utils/grpc/status_from_grpc.h"

namespace vorn::utils::grpc {

std::string MessageFromGrpc(const ::grpc::Status& status) {
  // What the library writes on the caller's side when the call's deadline
  // passes or the call is cancelled; a peer's own text stays as it came.
  if (status.error_code() == ::grpc::StatusCode::DEADLINE_EXCEEDED && status.error_message() == "Deadline Exceeded") {
    return "context deadline exceeded";
  }
  if (status.error_code() == ::grpc::StatusCode::CANCELLED && status.error_message() == "CANCELLED") {
    return "context canceled";
  }
  return status.error_message();
}

absl::Status StatusFromGrpc(const ::grpc::Status& status) {
  if (status.ok()) return absl::OkStatus();
  return absl::Status(static_cast<absl::StatusCode>(status.error_code()), MessageFromGrpc(status));
}

}  // namespace vorn::utils::grpc
