/*
 * Turns quarn's paging record into the API's own by copying four numbers; anything else in the
 * target stays untouched.
 */
#include "pkg/portune/biz/device/quarn_answers.h"

namespace vorn::portune::biz::device {

void CopyPagination(const ::quarn::io::api::types::Pagination& from,
                    ::vorn::io::api::common::v1alpha1::Pagination& to) {
  to.set_total(from.total());
  to.set_page(from.page());
  to.set_page_size(from.page_size());
  to.set_pages(from.pages());
}

}  // namespace vorn::portune::biz::device
