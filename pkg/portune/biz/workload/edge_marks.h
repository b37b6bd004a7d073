// What makes a deployment an edge workload: the app label with an empty
// value, set on creation, and the toleration of the edge nodes' taint, added
// on creation and on every update. Lists show only labelled deployments.
#pragma once

#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "pkg/integration/kube/edge_selector.h"
#include "pkg/integration/quarn/toleration.h"

namespace vorn::portune::biz::workload {

inline constexpr char kAppLabel[] = "vorn.io/app";
inline constexpr char kEdgeTaintKey[] = "node-role.kubernetes.io/edge";

// The pod template must be there to carry the toleration; the rest of the
// path is made when absent.
template <class Deployment>
absl::Status CheckDeploymentGiven(bool has_deployment, const Deployment& d) {
  if (!has_deployment) return absl::InvalidArgumentError("deployment is required");
  if (!d.has_spec()) return absl::InvalidArgumentError("deployment.spec is required");
  if (!d.spec().has_template_()) return absl::InvalidArgumentError("deployment.spec.template is required");
  return absl::OkStatus();
}

// Adds the edge toleration unless one with its key is there (whatever its
// operator and effect).
template <class Deployment>
void TolerateEdgeNodes(Deployment& d) {
  integration::quarn::AddToleration(d.mutable_spec()->mutable_template_()->mutable_spec()->mutable_tolerations(),
                                    kEdgeTaintKey);
}

// The app label, an existing value overwritten, then the toleration.
template <class Deployment>
void MarkNewEdgeDeployment(Deployment& d) {
  (*d.mutable_metadata()->mutable_labels())[kAppLabel] = "";
  TolerateEdgeNodes(d);
}

// The caller's selector with "vorn.io/app=" added; a selector that does not
// parse ends the call with Internal and the parser's text.
inline absl::StatusOr<std::string> EdgeWorkloadSelector(const std::string& selector) {
  auto narrowed = integration::kube::AppendEdgeLabelSelectorCondition(kAppLabel, selector);
  if (!narrowed.ok()) return absl::InternalError(narrowed.status().message());
  return narrowed;
}

}  // namespace vorn::portune::biz::workload
