// Which edge add-ons a member cluster has installed, from its Helm releases.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "pkg/domainobj/keys/call_context.h"
#include "quarn.io/api/v1alpha1/quarn_addon.client.h"
#include "staging/src/vorn.io/api/crds/core/v1beta1/types.h"

namespace vorn::integration::quarn {

using EdgeUnitAddonInfo = ::vorn::api::crds::core::v1beta1::EdgeUnitAddonInfo;

// The add-ons reported, in this order.
const std::vector<std::string>& AddonNames();

// Always one entry per add-on name: present with its chart version when a
// release of that chart exists (the last one listed wins). A failed listing
// keeps the call's code: "list helm release failed: <cause>".
absl::StatusOr<std::map<std::string, EdgeUnitAddonInfo>> GetEdgeUnitAddons(
    const domainobj::keys::CallContext& ctx, ::quarn::io::api::v1alpha1::AddonClient& addon,
    const std::string& cluster);

}  // namespace vorn::integration::quarn
