// Test doubles of the authorization's seams beside the workspace SDK: the
// token verifier and the ConfigMap the permission table is read from.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "pkg/portune/authorization/api_permission_store.h"
#include "pkg/domainobj/authn/token_verifier.h"

namespace vorn::portune::testing {

namespace authz = authorization;

// Accepts "Bearer <user>" for any user except "forged" and "expired".
class FakeTokenVerifier final : public domainobj::authn::TokenVerifier {
 public:
  absl::Status Verify(const std::string& authorization) const override {
    if (authorization == "Bearer forged") return absl::UnauthenticatedError("invalid token: signature mismatch");
    std::lock_guard lock(mu_);
    if (authorization == "Bearer expired" || expired_.count(authorization)) {
      return absl::UnauthenticatedError("invalid token: token is expired");
    }
    return absl::OkStatus();
  }
  // From now on `authorization` ("Bearer <user>") is refused as expired.
  void Expire(const std::string& authorization) {
    std::lock_guard lock(mu_);
    expired_.insert(authorization);
  }

 private:
  mutable std::mutex mu_;
  std::set<std::string> expired_;
};

class FakeConfigMapReader final : public authz::ConfigMapReader {
 public:
  void Set(absl::StatusOr<std::string> config) {
    std::lock_guard lock(mu_);
    config_ = std::move(config);
  }
  absl::StatusOr<std::map<std::string, std::string>> GetConfigMapData(const std::string& ns,
                                                                      const std::string& name) override {
    std::lock_guard lock(mu_);
    if (!config_.ok()) return config_.status();
    if (ns != "vorn-system" || name != "api-permission-config") return absl::NotFoundError("configmaps not found");
    return std::map<std::string, std::string>{{"config.yaml", *config_}};
  }

 private:
  std::mutex mu_;
  absl::StatusOr<std::string> config_ = absl::NotFoundError("configmaps \"api-permission-config\" not found");
};

}  // namespace vorn::portune::testing
