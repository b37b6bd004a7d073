#include "pkg/stewel/edgeunit/installer/release_removal.h"

#include "glog/logging.h"
#include "pkg/utils/errors/errors.h"

namespace vorn::stewel::edgeunit::installer {

absl::Status RemoveRelease(const kubeclient::Context& ctx, const integration::quarn::Helper& helm,
                           const ReleaseRemoval& r) {
  if (absl::Status s = helm.DeleteImageSecretIfExists(ctx, r.cluster, r.namespace_name, r.image_secret); !s.ok()) {
    LOG(ERROR) << "failed to delete image secret edgeunit_name=" << r.edgeunit_name << ": " << s.message();
  }
  if (absl::Status s = helm.DeleteHelmReleaseIfExists(ctx, r.cluster, r.namespace_name, r.release); !s.ok()) return s;
  if (std::vector<absl::Status> errs = helm.DeleteCRDs(ctx, r.cluster, r.crds); !errs.empty()) {
    LOG(ERROR) << "failed to delete crds edgeunit_name=" << r.edgeunit_name << ": " << utils::errors::SpliceErrors(errs);
  }
  if (r.delete_namespace) return helm.DeleteNamespace(ctx, r.cluster, r.namespace_name);
  return absl::OkStatus();
}

}  // namespace vorn::stewel::edgeunit::installer
