#include "pkg/utils/grpc/status_from_grpc.h"

namespace vorn::utils::grpc {

absl::Status StatusFromGrpc(const ::grpc::Status& status) {
  if (status.ok()) return absl::OkStatus();
  return absl::Status(static_cast<absl::StatusCode>(status.error_code()), status.error_message());
}

}  // namespace vorn::utils::grpc
