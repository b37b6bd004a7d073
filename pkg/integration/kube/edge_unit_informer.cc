#include "pkg/integration/kube/edge_unit_informer.h"

#include <string_view>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "pkg/kubeclient/machinery/labels.h"
#include "pkg/kubeclient/machinery/status.h"

namespace vorn::integration::kube {

using kubeclient::IsApiNotFound;
using kubeclient::Selector;
namespace {

absl::Status Wrap(const absl::Status& cause, const std::string& message) {
  return absl::Status(cause.code(), absl::StrCat(message, ": ", std::string(cause.message())));
}

bool Blank(const std::string& s) { return absl::StripAsciiWhitespace(s).empty(); }

}  // namespace

absl::StatusOr<std::shared_ptr<const EdgeUnit>> EdgeUnitInformer::Get(const std::string& name) const {
  auto unit = factory_->Core().V1beta1().EdgeUnits().Lister().Get(name);
  if (unit.ok()) return *unit;
  if (IsApiNotFound(unit.status())) return std::shared_ptr<const EdgeUnit>();
  return Wrap(unit.status(), "failed to get edgeunit");
}

absl::StatusOr<std::shared_ptr<const EdgeUnit>> EdgeUnitInformer::GetByCluster(const std::string& cluster) const {
  auto units = factory_->Core().V1beta1().EdgeUnits().Lister().List(Selector::Everything());
  if (!units.ok()) return Wrap(units.status(), absl::StrCat("failed to list edgeunit with cluster ", cluster));
  std::shared_ptr<const EdgeUnit> found;
  int count = 0;
  for (auto& unit : *units) {
    if (unit->spec.cluster_ref != cluster) continue;
    ++count;
    found = unit;
  }
  if (count > 1) {
    return absl::FailedPreconditionError(absl::StrCat("the cluster ", cluster, " can be referenced by only one edgeunit"));
  }
  return found;
}

absl::StatusOr<std::vector<std::shared_ptr<const EdgeUnit>>> EdgeUnitInformer::List(
    const EdgeUnitListOptions& opts) const {
  auto units = factory_->Core().V1beta1().EdgeUnits().Lister().List(Selector::Everything());
  if (!units.ok()) return Wrap(units.status(), "failed to list edgeunit");
  // A caller may see many clusters: one look-up per unit, not a scan.
  absl::flat_hash_set<std::string_view> visible;
  if (opts.visible_clusters) visible.insert(opts.visible_clusters->begin(), opts.visible_clusters->end());
  std::vector<std::shared_ptr<const EdgeUnit>> out;
  out.reserve(units->size());
  for (auto& unit : *units) {
    const std::string& ref = unit->spec.cluster_ref;
    if (opts.visible_clusters && !visible.contains(ref)) continue;
    // Blank means "any"; otherwise compared as given, spaces included.
    if (!Blank(opts.cluster) && opts.cluster != ref) continue;
    if (!Blank(opts.search) && unit->metadata.name.find(opts.search) == std::string::npos &&
        ref.find(opts.search) == std::string::npos) {
      continue;
    }
    out.push_back(std::move(unit));
  }
  return out;
}

}  // namespace vorn::integration::kube
