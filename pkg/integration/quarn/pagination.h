// The container-management product's page record for list answers.
#pragma once

#include <cstdint>

#include "quarn.io/api/types/page.pb.h"

namespace vorn::integration::quarn {

// pages = (total + page_size - 1) / page_size; a page size of 0 gives 0
// pages.
::quarn::io::api::types::Pagination NewRespPagination(int32_t total, int32_t page, int32_t page_size);

}  // namespace vorn::integration::quarn
