// The member cluster's edge applications and node groups as the
// container-management service addresses them, and what its failures
// become in answers.
#pragma once

#include <string_view>

#include "absl/status/status.h"
#include "pkg/integration/crds/edgeapplication/v1alpha1/edgeapplication.h"
#include "pkg/integration/crds/nodegroup/v1alpha1/nodegroup.h"

namespace vorn::portune::biz::edgeapp {

// Sets group, version and resource of a custom-resource request.
template <class Request>
void TargetEdgeApplications(Request& r) {
  static const auto gvr = integration::crds::edgeapplication::v1alpha1::GetEdgeApplicationGVR();
  r.set_group(gvr.group);
  r.set_version(gvr.version);
  r.set_resource(gvr.resource);
}

template <class Request>
void TargetNodeGroups(Request& r) {
  static const auto gvr = integration::crds::nodegroup::v1alpha1::GetNodeGroupGVR();
  r.set_group(gvr.group);
  r.set_version(gvr.version);
  r.set_resource(gvr.resource);
}

// `error` with its code kept (Unknown for OK) and `prefix` before its text.
absl::Status Wrapped(std::string_view prefix, const absl::Status& error);

// `error`'s text after `prefix`, with `code`.
absl::Status Wrapped(absl::StatusCode code, std::string_view prefix, const absl::Status& error);

}  // namespace vorn::portune::biz::edgeapp
