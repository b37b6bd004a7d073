/*
 * Flattens a batch request into one audit entry and attaches it to the call context.
 */
#include "pkg/portune/biz/batchtask/audit.h"

#include "pkg/domainobj/keys/override_audit.h"

namespace vorn::portune::biz::batchtask {

void Audit(const domainobj::keys::CallContext& ctx, const AuditData& data) {
  std::string ids;
  // Without a request the ids stay empty, but the entry is still written. Items a and b give
  // "a,b".
  if (data.request) {
    for (int i = 0; i < data.request->datalist_size(); ++i) {
      if (i > 0) ids += ',';
      ids += data.request->datalist(i).id();
    }
  }
  auto setter = domainobj::keys::NewOverrideAuditSetter();
  setter.SetObjectRef(std::move(ids), "", data.resource_type, data.api_group, data.api_version);
  setter.SetVerb(data.verb);
  setter.ToOverrideAuditContext(ctx);
}

}  // namespace vorn::portune::biz::batchtask
