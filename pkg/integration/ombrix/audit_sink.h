// The server's call audit hands its records to the global-management audit
// SDK through this sink.
#pragma once

#include <memory>

#include "ombrix.io/api/auditsdk/v1alpha1/types/types.h"
#include "pkg/ports/audit_sink.h"

namespace vorn::integration::ombrix {

class AuditSDKSink final : public ports::AuditSink {
 public:
  explicit AuditSDKSink(std::shared_ptr<::ombrix::api::auditsdk::v1alpha1::types::AuditInterface> sdk)
      : sdk_(std::move(sdk)) {}
  void WriteAudit(const domainobj::keys::CallContext& ctx, domainobj::audit::Audit record) override;
  // Sends what is still queued; for the process's shutdown.
  void Close() { sdk_->CloseAudit(); }

 private:
  std::shared_ptr<::ombrix::api::auditsdk::v1alpha1::types::AuditInterface> sdk_;
};

// The server's record in the audit service's form.
::ombrix::api::auditsdk::v1alpha1::types::Audit ToAuditSDKRecord(domainobj::audit::Audit record);

}  // namespace vorn::integration::ombrix
