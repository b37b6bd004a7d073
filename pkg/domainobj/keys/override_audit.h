// How a service changes what its call's audit record says.
#pragma once

#include <optional>
#include <string>

#include "pkg/domainobj/keys/call_context.h"

namespace vorn::domainobj::keys {

// The call's override record; null, with a warning, when the call has none.
OverrideAuditContext* GetOverrideAuditContext(const CallContext& ctx);

class OverrideAuditSetter {
 public:
  void SetObjectRef(std::string name, std::string namespace_name, std::string resource_type, std::string api_group,
                    std::string api_version);
  void SetVerb(std::string verb) { verb_ = std::move(verb); }
  void SetCluster(std::string cluster) { cluster_ = std::move(cluster); }
  // Copies all three values, empty ones included, into the call's record.
  // Call it on the call's thread before the handler returns.
  void ToOverrideAuditContext(const CallContext& ctx) const;

 private:
  std::optional<audit::ObjectRef> obj_ref_;
  std::string verb_;
  std::string cluster_;
};

inline OverrideAuditSetter NewOverrideAuditSetter() { return OverrideAuditSetter(); }

}  // namespace vorn::domainobj::keys
