/*
 * Turns one listing of a cluster's Helm releases into a map from add-on name to its installed
 * state. The names from AddonNames are put in the map first and the releases then only overwrite
 * those entries, so the answer can neither add a key nor drop one.
 */
#include "pkg/integration/quarn/addons.h"

#include <limits>

#include "pkg/integration/quarn/call.h"
#include "pkg/integration/quarn/call_error.h"

namespace vorn::integration::quarn {

const std::vector<std::string>& AddonNames() {
  static const std::vector<std::string> names = {"edgemesh", "veyra-agent", "veyra-edge-agent"};
  return names;
}

absl::StatusOr<std::map<std::string, EdgeUnitAddonInfo>> GetEdgeUnitAddons(
    const domainobj::keys::CallContext& ctx, ::quarn::io::api::v1alpha1::AddonClient& addon,
    const std::string& cluster) {
  ::quarn::io::api::addon::v1alpha1::ListHelmReleasesRequest req;
  req.set_cluster(cluster);
  // Every release of the cluster, all namespaces, in one page.
  req.set_page(-1);
  req.set_page_size(std::numeric_limits<int32_t>::max());
  ::quarn::io::api::addon::v1alpha1::ListHelmReleasesResponse resp;
  OutgoingCall call(ctx);
  if (absl::Status st = addon.ListHelmReleases(call.get(), req, &resp); !st.ok()) {
    return CallError(st, "list helm release failed");
  }
  std::map<std::string, EdgeUnitAddonInfo> out;
  for (const auto& name : AddonNames()) out[name] = EdgeUnitAddonInfo{};
  for (const auto& release : resp.items()) {
    if (!release.has_spec() || !release.spec().has_chart() || !release.spec().chart().has_metadata()) continue;
    const auto& meta = release.spec().chart().metadata();
    // The chart's name decides, not the release's: a release called "mesh" of chart "edgemesh"
    // counts as edgemesh.
    auto it = out.find(meta.name());
    if (it == out.end()) continue;
    // Versions are not compared: 1.2.0 listed after 1.3.0 would leave 1.2.0.
    it->second = EdgeUnitAddonInfo{.exists = true, .version = meta.version()};
  }
  return out;
}

}  // namespace vorn::integration::quarn
