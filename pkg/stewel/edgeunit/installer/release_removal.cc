/*
 * Takes a component out of a member cluster in a fixed order: pull secret, Helm release, resource
 * definitions, then the namespace on request. An OK result therefore means the release step and
 * any namespace step succeeded, not that the secret and definitions are gone.
 */
#include "pkg/stewel/edgeunit/installer/release_removal.h"

#include <algorithm>

#include "glog/logging.h"
#include "pkg/controller/logger.h"
#include "pkg/utils/errors/errors.h"

namespace vorn::stewel::edgeunit::installer {

absl::Status RemoveRelease(const kubeclient::Context& ctx, const integration::quarn::Helper& helm,
                           const ReleaseRemoval& r) {
  if (absl::Status s = helm.DeleteImageSecretIfExists(ctx, r.cluster, r.namespace_name, r.image_secret); !s.ok()) {
    LOG(ERROR) << "failed to delete image secret edgeunit_name=" << r.edgeunit_name << ": " << s.message();
  }
  // Returning here leaves the definitions and the namespace untouched while the release may still
  // exist.
  if (absl::Status s = helm.DeleteHelmReleaseIfExists(ctx, r.cluster, r.namespace_name, r.release); !s.ok()) return s;
  if (std::vector<absl::Status> errs = helm.DeleteCRDs(ctx, r.cluster, r.crds); !errs.empty()) {
    // The spliced list spans lines: quoted as one value, the entry stays one
    // line. Definitions that are gone already are no fault of the removal.
    const controller::Logger log;
    const std::string spliced = utils::errors::SpliceErrors(errs);
    // One error of another kind is enough to log the whole list as an error. The list is known to
    // be non-empty here.
    if (std::all_of(errs.begin(), errs.end(), [](const absl::Status& e) { return absl::IsNotFound(e); })) {
      log.Info("failed to delete crds", {{"edgeunit_name", r.edgeunit_name}, {"error", spliced}});
    } else {
      log.Error(absl::UnknownError(spliced), "failed to delete crds", {{"edgeunit_name", r.edgeunit_name}});
    }
  }
  // Reached even when deleting definitions failed.
  if (r.delete_namespace) return helm.DeleteNamespace(ctx, r.cluster, r.namespace_name);
  return absl::OkStatus();
}

}  // namespace vorn::stewel::edgeunit::installer
