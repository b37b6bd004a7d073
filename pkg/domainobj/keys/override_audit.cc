/*
 * Holds replacement audit values in a setter and copies them into the record attached to the call;
 * the record stays unchanged until that copy.
 */
#include "pkg/domainobj/keys/override_audit.h"

#include "glog/logging.h"

namespace vorn::domainobj::keys {

// The returned pointer carries no ownership, so it must not be used after the context's record is
// gone.
OverrideAuditContext* GetOverrideAuditContext(const CallContext& ctx) {
  if (!ctx.override_audit) {
    LOG(WARNING) << "failed to conv AuditContext with input context";
    return nullptr;
  }
  return ctx.override_audit.get();
}

void OverrideAuditSetter::SetObjectRef(std::string name, std::string namespace_name, std::string resource_type,
                                       std::string api_group, std::string api_version) {
  obj_ref_ = audit::ObjectRef{
      .name = std::move(name),
      .resource = std::move(resource_type),
      .namespace_name = std::move(namespace_name),
      .api_group = std::move(api_group),
      .api_version = std::move(api_version),
  };
}

void OverrideAuditSetter::ToOverrideAuditContext(const CallContext& ctx) const {
  OverrideAuditContext* record = GetOverrideAuditContext(ctx);
  // A call without a record is skipped, and the lookup's warning is the only trace.
  if (!record) return;
  record->obj_ref = obj_ref_;
  record->verb = verb_;
  record->cluster = cluster_;
}

}  // namespace vorn::domainobj::keys
