// One call to the container-management service made on behalf of a call of
// ours: it carries the call's deadline and is cancelled with it, and carries
// no metadata unless asked.
#pragma once

#include <grpcpp/client_context.h>

#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "absl/status/status.h"
#include "common/v1alpha1/page.pb.h"
#include "pkg/domainobj/keys/call_context.h"
#include "quarn.io/api/types/page.pb.h"

namespace vorn::portune::biz::device {

class QuarnCall {
 public:
  explicit QuarnCall(const domainobj::keys::CallContext& ctx);
  QuarnCall(const QuarnCall&) = delete;
  QuarnCall& operator=(const QuarnCall&) = delete;

  grpc::ClientContext* Context() { return &context_; }

 private:
  grpc::ClientContext context_;
  // Declared after the context, so it goes first.
  std::optional<std::stop_callback<std::function<void()>>> on_cancel_;
};

// The call's failure with its own code (Unknown when it has none) and the
// text "<action>: rpc error: code = <Name> desc = <message>".
absl::Status QuarnFailure(std::string_view action, const grpc::Status& status);

// A failed call's status as it came, code and message unchanged.
absl::Status FromGrpc(const grpc::Status& status);

// A list answer's paging, field by field (an absent one copies as zeros).
void CopyPagination(const ::quarn::io::api::types::Pagination& from, ::vorn::io::api::common::v1alpha1::Pagination& to);

}  // namespace vorn::portune::biz::device
