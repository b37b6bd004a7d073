/*
 * Turns a call's deadline and stop token into gRPC client settings, and gRPC outcomes into absl
 * statuses.
 */
#include "pkg/portune/biz/device/quarn_call.h"

#include "absl/strings/str_cat.h"
#include "pkg/utils/grpc/status_text.h"

namespace vorn::portune::biz::device {

QuarnCall::QuarnCall(const domainobj::keys::CallContext& ctx) {
  // The largest time point stands for no deadline, so none is set.
  if (ctx.deadline != std::chrono::system_clock::time_point::max()) context_.set_deadline(ctx.deadline);
  if (ctx.cancelled.stop_possible()) {
    // The callback captures this object, so it must not move; a stop already requested runs it
    // right here.
    on_cancel_.emplace(ctx.cancelled, std::function<void()>([this] { context_.TryCancel(); }));
  }
}

// absl and gRPC number their status codes alike, so the cast keeps the code.
absl::Status FromGrpc(const grpc::Status& status) {
  return absl::Status(static_cast<absl::StatusCode>(status.error_code()), status.error_message());
}

absl::Status QuarnFailure(std::string_view action, const grpc::Status& status) {
  return absl::Status(static_cast<absl::StatusCode>(status.error_code()),
                      absl::StrCat(std::string(action), ": ", utils::grpc::StatusText(status)));
}

void CopyPagination(const ::quarn::io::api::types::Pagination& from,
                    ::vorn::io::api::common::v1alpha1::Pagination& to) {
  to.set_total(from.total());
  to.set_page(from.page());
  to.set_page_size(from.page_size());
  to.set_pages(from.pages());
}

}  // namespace vorn::portune::biz::device
