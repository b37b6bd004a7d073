/*
 * Converts the server's audit record field by field into the SDK's type and passes it on with the
 * converted call context. The record arrives by value, so most of its strings and lists are moved
 * out rather than copied. Optional parts are assigned only when the source holds something;
 * otherwise the SDK type's defaults stay.
 */
#include "pkg/integration/ombrix/audit_sink.h"

#include "pkg/integration/ombrix/sdk_context.h"

namespace vorn::integration::ombrix {

namespace sdk = ::ombrix::api::auditsdk::v1alpha1::types;

sdk::Audit ToAuditSDKRecord(domainobj::audit::Audit r) {
  sdk::Audit out;
  out.kind = std::move(r.kind);
  out.api_version = std::move(r.api_version);
  out.level = std::move(r.level);
  out.audit_id = std::move(r.audit_id);
  out.stage = std::move(r.stage);
  out.request_uri = std::move(r.request_uri);
  out.verb = std::move(r.verb);
  out.user = sdk::User{std::move(r.user.username), std::move(r.user.groups)};
  if (r.impersonated_user) {
    out.impersonated_user = sdk::User{std::move(r.impersonated_user->username), std::move(r.impersonated_user->groups)};
  }
  // No addresses means a field without a value, not one holding an empty list.
  if (!r.source_ips.empty()) out.source_ips = std::move(r.source_ips);
  out.user_agent = std::move(r.user_agent);
  if (r.object_ref) {
    out.object_ref = sdk::ObjectRef{std::move(r.object_ref->name), std::move(r.object_ref->resource),
                                    std::move(r.object_ref->namespace_name), std::move(r.object_ref->api_group),
                                    std::move(r.object_ref->api_version)};
  }
  // The SDK's own container is built from the range. Without entries it is never created, and the
  // JSON then shows "metadata":null.
  if (!r.response_status.metadata.empty()) {
    out.response_status.metadata.emplace(r.response_status.metadata.begin(), r.response_status.metadata.end());
  }
  out.response_status.status = std::move(r.response_status.status);
  out.response_status.reason = std::move(r.response_status.reason);
  out.response_status.code = r.response_status.code;
  // The clock's epoch stands for a time never set, so it is left out rather than sent as 1970.
  if (r.request_received_timestamp != std::chrono::system_clock::time_point{}) {
    out.request_received_timestamp = r.request_received_timestamp;
  }
  // Only the two authorization annotations are carried over; another key in the map is dropped.
  if (auto it = r.annotations.find("authorization.k8s.io/decision"); it != r.annotations.end()) {
    out.annotations.authorization_k8s_io_decision = it->second;
  }
  if (auto it = r.annotations.find("authorization.k8s.io/reason"); it != r.annotations.end()) {
    out.annotations.authorization_k8s_io_reason = it->second;
  }
  out.cluster_name = std::move(r.cluster_name);
  return out;
}

void AuditSDKSink::WriteAudit(const domainobj::keys::CallContext& ctx, domainobj::audit::Audit record) {
  sdk_->WriteAudit(SDKContext(ctx), ToAuditSDKRecord(std::move(record)));
}

}  // namespace vorn::integration::ombrix
