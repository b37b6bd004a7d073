// The two global-management SDKs the whole server shares: the workspace SDK
// (who may see which workspaces, clusters and namespaces) and the audit SDK
// (audit records, sent in batches).
#pragma once

#include <memory>

#include "absl/status/statusor.h"
#include "ombrix.io/api/auditsdk/v1alpha1/types/types.h"
#include "ombrix.io/api/wssdk/v1alpha1/types/interface.h"
#include "pkg/domainobj/authn/token_verifier.h"
#include "pkg/domainobj/config/portune_config.h"
#include "pkg/kubeclient/client/config.h"

namespace vorn::integration::ombrix {

// The product word of the SDKs and of the product-version record.
inline constexpr char kGProduct[] = "vorn";

struct SDKs {
  std::shared_ptr<::ombrix::api::wssdk::v1alpha1::types::Interface> ws_sdk;
  std::shared_ptr<::ombrix::api::auditsdk::v1alpha1::types::AuditInterface> audit_sdk;
};

// Creates both SDKs; neither contacts its service yet (the workspace SDK
// dials in Start). `verifier` checks the callers' bearer tokens for both.
// Errors: "failed to create workspace sdk: <cause>", "failed to create audit
// sdk: <cause>".
absl::StatusOr<SDKs> Init(const kubeclient::Config& rest_config, const domainobj::config::OmbrixEndpoint& endpoint,
                          std::shared_ptr<const domainobj::authn::TokenVerifier> verifier);

}  // namespace vorn::integration::ombrix
