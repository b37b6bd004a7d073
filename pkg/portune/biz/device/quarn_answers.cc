#include "pkg/portune/biz/device/quarn_answers.h"

#include "absl/strings/str_cat.h"
#include "pkg/utils/grpc/status_text.h"

namespace vorn::portune::biz::device {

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
