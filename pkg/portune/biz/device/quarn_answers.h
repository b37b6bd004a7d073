// What the services make of the container-management service's answers: its
// page records copied.
#pragma once

#include "common/v1alpha1/page.pb.h"
#include "pkg/integration/quarn/call.h"
#include "pkg/integration/quarn/call_error.h"
#include "quarn.io/api/types/page.pb.h"

namespace vorn::portune::biz::device {

// A list answer's paging, field by field (an absent one copies as zeros).
void CopyPagination(const ::quarn::io::api::types::Pagination& from, ::vorn::io::api::common::v1alpha1::Pagination& to);

}  // namespace vorn::portune::biz::device
