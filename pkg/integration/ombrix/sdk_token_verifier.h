// The server's token verifier, as the SDKs ask it.
#pragma once

#include <memory>
#include <string>

#include "ombrix.io/api/utils/token_verifier.h"
#include "pkg/domainobj/authn/token_verifier.h"

namespace vorn::integration::ombrix {

// Joins two verifier interfaces of the same shape: the SDKs call this one, and the server's
// verifier answers with its status unchanged. The wrapped pointer must not be null, as Verify
// dereferences it directly.
class SDKTokenVerifier final : public ::ombrix::api::utils::TokenVerifier {
 public:
  explicit SDKTokenVerifier(std::shared_ptr<const domainobj::authn::TokenVerifier> verifier)
      : verifier_(std::move(verifier)) {}
  absl::Status Verify(const std::string& authorization) const override { return verifier_->Verify(authorization); }

 private:
  std::shared_ptr<const domainobj::authn::TokenVerifier> verifier_;
};

}  // namespace vorn::integration::ombrix
