/*
 * Turns page numbers into list windows and page records, with a size of 0 becoming 10 for a real
 * page.
 */
#include "pkg/utils/slices/paging.h"

namespace vorn::utils::slices {

OffsetLimit ToOffsetLimit(int64_t page, int64_t page_size) {
  // Returns before the default applies, so page 0 with size 0 keeps limit 0, meaning the whole
  // list.
  if (page <= 0) return {0, page_size};
  if (page_size == 0) page_size = 10;
  return {(page - 1) * page_size, page_size};
}

absl::Status CheckPageSize(int64_t page_size) {
  if (page_size < 0) return absl::InvalidArgumentError("pageSize must not be negative");
  return absl::OkStatus();
}

PageRecord NewRespPagination(int32_t page, int32_t page_size, int32_t total) {
  if (page == 0) page = 1;
  // Page -1 with size 0 takes the total as its size, which gives one page.
  if (page_size == 0) page_size = page == -1 ? total : 10;
  int32_t pages = 1;
  if (page_size > 0 && total > page_size) {
    pages = total / page_size + (total % page_size != 0 ? 1 : 0);
  }
  return {total, page, page_size, pages};
}

}  // namespace vorn::utils::slices
