#include "pkg/integration/quarn/pagination.h"

namespace vorn::integration::quarn {

::quarn::io::api::types::Pagination NewRespPagination(int32_t total, int32_t page, int32_t page_size) {
  ::quarn::io::api::types::Pagination p;
  p.set_total(total);
  p.set_page(page);
  p.set_page_size(page_size);
  // 64-bit so a total near the 32-bit limit does not wrap.
  const int64_t pages = page_size != 0 ? (int64_t{total} + page_size - 1) / page_size : 0;
  p.set_pages(static_cast<int32_t>(pages));
  return p;
}

}  // namespace vorn::integration::quarn
