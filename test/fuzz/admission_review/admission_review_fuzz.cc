// The admission review reader: any body gives a review or InvalidArgument,
// and a review's objects can be written back and answered.
#include <cstdlib>

#include "pkg/integration/kube/admission/review.h"
#include "test/fuzz/support/fuzz_target.h"

namespace admission = vorn::integration::kube::admission;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto review = admission::DecodeAdmissionReview(vorn::fuzz::AsText(data, size));
  if (!review.ok()) {
    if (review.status().code() != absl::StatusCode::kInvalidArgument) std::abort();
    (void)admission::EncodeAdmissionReviewResponse(admission::ToAdmissionResponse(400, review.status()));
    return 0;
  }
  if (review->request) {
    (void)vorn::kubeclient::DumpJson(review->request->object);
    (void)vorn::kubeclient::DumpJson(review->request->old_object);
    admission::AdmissionResponse response = admission::ToAdmissionResponse(0, absl::OkStatus());
    response.uid = review->request->uid;
    (void)admission::EncodeAdmissionReviewResponse(response);
  }
  return 0;
}
