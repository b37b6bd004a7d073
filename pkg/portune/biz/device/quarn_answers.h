// What the services make of the container-management service's answers: its
// failures passed on, its page records copied.
#pragma once

#include <grpcpp/support/status.h>

#include <string_view>

#include "absl/status/status.h"
#include "common/v1alpha1/page.pb.h"
#include "pkg/integration/quarn/call.h"
#include "quarn.io/api/types/page.pb.h"

namespace vorn::portune::biz::device {

// The call's failure with its own code (Unknown when it has none) and the
// text "<action>: rpc error: code = <Name> desc = <message>".
absl::Status QuarnFailure(std::string_view action, const grpc::Status& status);

// A failed call's status as it came, code and message unchanged.
absl::Status FromGrpc(const grpc::Status& status);

// A list answer's paging, field by field (an absent one copies as zeros).
void CopyPagination(const ::quarn::io::api::types::Pagination& from, ::vorn::io::api::common::v1alpha1::Pagination& to);

}  // namespace vorn::portune::biz::device
