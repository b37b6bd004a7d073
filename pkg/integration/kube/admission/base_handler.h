// The HTTP side of a validating webhook: reads the AdmissionReview, hands it
// to the hook and writes the reply review.
#pragma once

#include <functional>

#include "pkg/integration/kube/admission/review.h"
#include "pkg/utils/httpserver/server.h"

namespace vorn::integration::kube::admission {

// Bodies beyond this are refused as too large, not decoded.
inline constexpr size_t kMaxReviewBodyBytes = 1 << 20;

using HookFunc = std::function<AdmissionResponse(const AdmissionReview&)>;

class BaseHandler {
 public:
  explicit BaseHandler(HookFunc hook) : hook_(std::move(hook)) {}
  void Handle(const utils::httpserver::Request& req, utils::httpserver::ResponseWriter& w) const;

 private:
  HookFunc hook_;
};

}  // namespace vorn::integration::kube::admission
