/*
 * Builds the workspace SDK first and the audit SDK second, both around one shared token verifier.
 * A failure at either step returns at once, keeping the cause's status code and adding a prefix
 * that names the SDK. Nothing is started here: starting the workspace SDK and closing the audit
 * SDK are left to the caller.
 */
#include "pkg/integration/ombrix/sdks.h"

#include <chrono>

#include "absl/strings/str_cat.h"
#include "ombrix.io/api/auditsdk/v1alpha1/audit.h"
#include "ombrix.io/api/wssdk/v1alpha1/client.h"
#include "pkg/integration/ombrix/sdk_token_verifier.h"

namespace vorn::integration::ombrix {

namespace wssdk = ::ombrix::api::wssdk::v1alpha1;
namespace auditsdk = ::ombrix::api::auditsdk::v1alpha1;

absl::StatusOr<SDKs> Init(const kubeclient::Config& rest_config, const domainobj::config::OmbrixEndpoint& endpoint,
                          std::shared_ptr<const domainobj::authn::TokenVerifier> verifier) {
  SDKs out;
  // Without one, both refuse every token.
  std::shared_ptr<const ::ombrix::api::utils::TokenVerifier> sdk_verifier;
  // The adapter is made only around a real verifier. Wrapping a null one would give the SDKs a
  // non-null pointer that fails on the first Verify.
  if (verifier) sdk_verifier = std::make_shared<SDKTokenVerifier>(std::move(verifier));
  wssdk::ClientOptions options;
  // Copied, not moved, because the audit configuration below needs the same verifier.
  options.verifier = sdk_verifier;
  options.call_timeout = std::chrono::milliseconds(endpoint.portune.call_timeout);
  auto ws = wssdk::NewWSSDKClient(rest_config, wssdk::GProduct(kGProduct),
                                  std::chrono::seconds(endpoint.informer_resync_seconds),
                                  {wssdk::ResourceType("cluster"), wssdk::ResourceType("cluster-namespace"),
                                   wssdk::ResourceType("shared-cluster")},
                                  std::move(options));
  if (!ws.ok()) {
    return absl::Status(ws.status().code(), absl::StrCat("failed to create workspace sdk: ", ws.status().message()));
  }
  out.ws_sdk = *ws;
  // Also when empty: the address is only dialled by Start.
  out.ws_sdk->ChangeHost(endpoint.portune.endpoint);

  // Starts from the SDK's defaults for this product and replaces only the host and the verifier.
  auditsdk::BatchConfig config = auditsdk::DefaultConfig(kGProduct);
  config.host = endpoint.auditlog.endpoint;
  config.verifier = std::move(sdk_verifier);
  auto audit = auditsdk::NewAuditSdk(std::move(config), auditsdk::DefaultErrorHandler);
  if (!audit.ok()) {
    return absl::Status(audit.status().code(), absl::StrCat("failed to create audit sdk: ", audit.status().message()));
  }
  out.audit_sdk = *audit;
  return out;
}

}  // namespace vorn::integration::ombrix
