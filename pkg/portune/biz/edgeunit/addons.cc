/*
 * Makes one Helm release listing and folds it into a map seeded with fixed chart names, so an
 * add-on without a release still has an entry. A failed listing returns before the map is built.
 */
#include "pkg/portune/biz/edgeunit/addons.h"

#include <array>
#include <limits>
#include <string_view>

#include "absl/strings/str_cat.h"
#include "pkg/utils/grpc/status_text.h"

namespace vorn::portune::biz::edgeunit {

namespace addon = ::quarn::io::api::addon::v1alpha1;
using ::vorn::api::crds::core::v1beta1::EdgeUnitAddonInfo;

absl::StatusOr<std::map<std::string, EdgeUnitAddonInfo>> GetEdgeUnitAddons(
    grpc::ClientContext* ctx, ::quarn::io::api::v1alpha1::Addon::StubInterface& client, const std::string& cluster) {
  static constexpr std::array<std::string_view, 3> kAddonNames = {"edgemesh", "veyra-agent", "veyra-edge-agent"};
  addon::ListHelmReleasesRequest request;
  request.set_cluster(cluster);
  // No second page is asked for, so this single answer has to hold the releases.
  request.set_page(-1);
  request.set_page_size(std::numeric_limits<int32_t>::max());
  addon::ListHelmReleasesResponse answer;
  grpc::Status st = client.ListHelmReleases(ctx, request, &answer);
  if (!st.ok()) {
    // The cast works because gRPC and absl number their status codes alike.
    return absl::Status(static_cast<absl::StatusCode>(st.error_code()),
                        absl::StrCat("list helm release failed: ", utils::grpc::StatusText(st)));
  }
  std::map<std::string, EdgeUnitAddonInfo> addons;
  for (std::string_view name : kAddonNames) addons[std::string(name)] = {};
  for (const auto& release : answer.items()) {
    // Without chart metadata there is no name to match.
    if (!release.has_spec() || !release.spec().has_chart() || !release.spec().chart().has_metadata()) continue;
    const auto& chart = release.spec().chart().metadata();
    auto it = addons.find(chart.name());
    // Charts outside the seeded names are ignored; of two releases of one chart, the later wins.
    if (it != addons.end()) it->second = {true, chart.version()};
  }
  return addons;
}

}  // namespace vorn::portune::biz::edgeunit
