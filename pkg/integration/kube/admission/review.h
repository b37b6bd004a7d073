// AdmissionReview v1 as the webhook handler reads and answers it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "pkg/kubeclient/machinery/json.h"

namespace vorn::integration::kube::admission {

inline constexpr std::string_view kAdmissionAPIVersion = "admission.k8s.io/v1";
inline constexpr std::string_view kAdmissionReviewKind = "AdmissionReview";

struct AdmissionRequest {
  std::string uid;
  std::string operation;    // "CREATE", "UPDATE", ...
  kubeclient::Json object;  // the raw object under review; null when absent
  kubeclient::Json old_object;
};

struct AdmissionReview {
  std::optional<AdmissionRequest> request;
};

struct AdmissionResponse {
  std::string uid;
  bool allowed = false;
  int32_t code = 0;
  std::string message;
};

// Accepts only admission.k8s.io/v1 AdmissionReview documents.
absl::StatusOr<AdmissionReview> DecodeAdmissionReview(std::string_view body);

// The review's "request.uid" as far as the body reads before any fault (so
// that the answer to a review that does not decode still names it); empty
// when it cannot be read.
std::string ReadableRequestUid(std::string_view body);

// With an error: not allowed, the code and the error's text; without: allowed.
AdmissionResponse ToAdmissionResponse(int32_t code, const absl::Status& err);

// The reply review: kind, apiVersion and the response only.
std::string EncodeAdmissionReviewResponse(const AdmissionResponse& response);

}  // namespace vorn::integration::kube::admission
