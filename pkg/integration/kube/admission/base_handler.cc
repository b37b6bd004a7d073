/*
 * Answers an admission webhook call: checks the content type, decodes the review, asks the hook
 * for a verdict and writes it back as JSON. Failures before the hook become refusals in the same
 * response form, so one path at the end logs and sends them all.
 */
#include "pkg/integration/kube/admission/base_handler.h"

#include "absl/strings/str_cat.h"
#include "glog/logging.h"

namespace vorn::integration::kube::admission {

void BaseHandler::Handle(const utils::httpserver::Request& req, utils::httpserver::ResponseWriter& w) const {
  std::string_view content_type = req.HeaderValue("Content-Type");
  // The match is exact, so "application/json; charset=utf-8" is turned away too. Nothing is
  // written to the response in that case.
  if (content_type != "application/json") {
    LOG(ERROR) << "contentType=" << content_type << ", expect application/json";
    return;
  }
  AdmissionResponse response;
  // A body past the limit is refused for its size; decoding it cut short
  // would only blame the JSON.
  auto review = req.body.size() > kMaxReviewBodyBytes
                    ? absl::StatusOr<AdmissionReview>(absl::InvalidArgumentError(absl::StrCat(
                          "request body too large: more than ", kMaxReviewBodyBytes, " bytes")))
                    : DecodeAdmissionReview(req.body);
  if (!review.ok()) {
    LOG(ERROR) << "decode failed with error: " << review.status().message();
    response = ToAdmissionResponse(500, review.status());
    // The uid lets the API server match the answer to its request, so it is sought even in a body
    // that failed to decode, but not in an oversized one.
    if (req.body.size() <= kMaxReviewBodyBytes) response.uid = ReadableRequestUid(req.body);
  } else if (!review->request) {
    // The hook needs the request; a review without one is refused.
    response = ToAdmissionResponse(400, absl::InvalidArgumentError("admission review has no request"));
  } else {
    response = hook_(*review);
    // Set after the hook has run, so a uid the hook filled in is overwritten by the request's own.
    response.uid = review->request->uid;
  }
  VLOG(3) << "sending response: {UID:" << response.uid << " Allowed:" << (response.allowed ? "true" : "false")
          << " Code:" << response.code << " Message:" << response.message << "}";
  // Refusals go out with 200 as well; the verdict and its code, such as 400 or 500, travel inside
  // the body.
  w.SetStatus(200);
  if (!w.Write(EncodeAdmissionReviewResponse(response))) LOG(ERROR) << "cannot write response peer gone";
}

}  // namespace vorn::integration::kube::admission
