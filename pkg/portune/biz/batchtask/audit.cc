#include "pkg/portune/biz/batchtask/audit.h"

#include "pkg/domainobj/keys/override_audit.h"

namespace vorn::portune::biz::batchtask {

void Audit(const domainobj::keys::CallContext& ctx, const AuditData& data) {
  std::string ids;
  if (data.Request) {
    for (int i = 0; i < data.Request->datalist_size(); ++i) {
      if (i > 0) ids += ',';
      ids += data.Request->datalist(i).id();
    }
  }
  auto setter = domainobj::keys::NewOverrideAuditSetter();
  setter.SetObjectRef(std::move(ids), "", data.ResourceType, data.APIGroup, data.APIVersion);
  setter.SetVerb(data.Verb);
  setter.ToOverrideAuditContext(ctx);
}

}  // namespace vorn::portune::biz::batchtask
