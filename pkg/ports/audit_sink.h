// Where the call audit hands its records: the audit sender, which completes
// and sends them without making the call wait.
#pragma once

#include "pkg/domainobj/audit/audit.h"
#include "pkg/domainobj/keys/call_context.h"

namespace vorn::ports {

class AuditSink {
 public:
  virtual ~AuditSink() = default;
  // Must not block; failures stay inside the sender.
  virtual void WriteAudit(const domainobj::keys::CallContext& ctx, domainobj::audit::Audit record) = 0;
};

}  // namespace vorn::ports
