/*
 * Answers EdgeUnit queries from the informer factory's lister. Look-up by name goes straight to
 * the lister, while look-up by cluster and filtered lists fetch every unit and scan them.
 * Filtering lives in EdgeUnitFilter, which prepares its options once and is then applied to each
 * unit.
 */
#include "pkg/integration/kube/edge_unit_informer.h"

#include <string_view>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "pkg/kubeclient/machinery/labels.h"
#include "pkg/kubeclient/machinery/status.h"

namespace vorn::integration::kube {

using kubeclient::IsApiNotFound;
using kubeclient::Selector;
namespace {

// Keeps the cause's code and puts the context before its message.
absl::Status Wrap(const absl::Status& cause, const std::string& message) {
  return absl::Status(cause.code(), absl::StrCat(message, ": ", std::string(cause.message())));
}

bool Blank(const std::string& s) { return absl::StripAsciiWhitespace(s).empty(); }

}  // namespace

absl::StatusOr<std::shared_ptr<const EdgeUnit>> EdgeUnitInformer::Get(const std::string& name) const {
  auto unit = factory_->Core().V1beta1().EdgeUnits().Lister().Get(name);
  if (unit.ok()) return *unit;
  // Absence becomes an OK result holding a null pointer, so callers must check the pointer as well
  // as the status.
  if (IsApiNotFound(unit.status())) return std::shared_ptr<const EdgeUnit>();
  return Wrap(unit.status(), "failed to get edgeunit");
}

absl::StatusOr<std::shared_ptr<const EdgeUnit>> EdgeUnitInformer::GetByCluster(const std::string& cluster) const {
  auto units = factory_->Core().V1beta1().EdgeUnits().Lister().List(Selector::Everything());
  if (!units.ok()) return Wrap(units.status(), absl::StrCat("failed to list edgeunit with cluster ", cluster));
  std::shared_ptr<const EdgeUnit> found;
  int count = 0;
  // The scan does not stop at the first match, because a second unit with the same cluster has to
  // be noticed and refused.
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

// The blank checks are done once here instead of for each unit. The set holds views into the
// strings of the options, a further reason why these must outlive the filter.
EdgeUnitFilter::EdgeUnitFilter(const EdgeUnitListOptions& opts)
    : opts_(opts), any_cluster_(Blank(opts.cluster)), no_search_(Blank(opts.search)) {
  if (opts.visible_clusters) visible_.insert(opts.visible_clusters->begin(), opts.visible_clusters->end());
}

bool EdgeUnitFilter::operator()(const EdgeUnit& unit) const {
  const std::string& ref = unit.spec.cluster_ref;
  // Tests the optional and not the set: a list that is present but empty hides every unit, while
  // an absent one hides none.
  if (opts_.visible_clusters && !visible_.contains(ref)) return false;
  // Blank means "any"; otherwise compared as given, spaces included.
  if (!any_cluster_ && opts_.cluster != ref) return false;
  // The search is a case-sensitive substring match: "alpha" accepts a unit named "alphabet" and
  // also one named "north" in cluster "alpha".
  return no_search_ || unit.metadata.name.find(opts_.search) != std::string::npos ||
         ref.find(opts_.search) != std::string::npos;
}

absl::StatusOr<std::vector<std::shared_ptr<const EdgeUnit>>> EdgeUnitInformer::List(
    const EdgeUnitListOptions& opts) const {
  auto units = factory_->Core().V1beta1().EdgeUnits().Lister().List(Selector::Everything());
  if (!units.ok()) return Wrap(units.status(), "failed to list edgeunit");
  const EdgeUnitFilter matches(opts);
  std::vector<std::shared_ptr<const EdgeUnit>> out;
  out.reserve(units->size());
  for (auto& unit : *units) {
    // The vector is this call's own, so the pointers can be moved out of it. The units themselves
    // are shared and const.
    if (matches(*unit)) out.push_back(std::move(unit));
  }
  return out;
}

uint64_t EdgeUnitInformer::Changes() const { return factory_->Core().V1beta1().EdgeUnits().Lister().Changes(); }

}  // namespace vorn::integration::kube
