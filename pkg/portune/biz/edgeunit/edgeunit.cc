/*
 * Writes edge units through the custom resource client and reads them from the informer cache,
 * wrapping failures in statuses that carry the cause's text. Nothing is kept between calls, and a
 * write does not touch the cache, so a read right after it can still give the older object. For a
 * page, ListOptionsForPage makes at most one option; PageCutOf turns it and the match count into a
 * sort flag and a range, which List applies to the filtered units.
 */
#include "pkg/portune/biz/edgeunit/edgeunit.h"

#include <algorithm>

#include "absl/strings/str_cat.h"
#include "pkg/integration/kube/objects.h"
#include "pkg/integration/kube/sort.h"

namespace vorn::portune::biz::edgeunit {
namespace {

namespace kube = ::vorn::kubeclient;

std::string Cause(const absl::Status& err) { return std::string(err.message()); }

}  // namespace

absl::StatusOr<EdgeUnit> Create(const kube::Context& ctx, const ::vorn::api::crds::clientset::Interface& crdcli,
                                const EdgeUnit& unit) {
  auto created = crdcli.CoreV1beta1().EdgeUnits().Create(ctx, unit);
  if (created.ok()) return created;
  const std::string& name = unit.metadata.name;
  if (integration::kube::IsCROperationHTTPErrorCode(created.status(), 409)) {
    return absl::AlreadyExistsError(absl::StrCat("the edgeunit ", name, " already exists, err: ", Cause(created.status())));
  }
  return absl::InternalError(absl::StrCat("failed to create the edgeunit ", name, ", err: ", Cause(created.status())));
}

absl::StatusOr<EdgeUnit> Update(const kube::Context& ctx, const ::vorn::api::crds::clientset::Interface& crdcli,
                                const EdgeUnit& unit) {
  auto updated = crdcli.CoreV1beta1().EdgeUnits().Update(ctx, unit);
  if (updated.ok()) return updated;
  const std::string& name = unit.metadata.name;
  if (integration::kube::IsCROperationHTTPErrorCode(updated.status(), 404)) {
    return absl::NotFoundError(absl::StrCat("the edgeunit ", name, " not found, err: ", Cause(updated.status())));
  }
  return absl::InternalError(absl::StrCat("failed to update the edgeunit ", name, ", err: ", Cause(updated.status())));
}

absl::Status Delete(const kube::Context& ctx, const ::vorn::api::crds::clientset::Interface& crdcli,
                    const std::string& name) {
  absl::Status err = crdcli.CoreV1beta1().EdgeUnits().Delete(ctx, name);
  if (err.ok()) return err;
  if (integration::kube::IsCROperationHTTPErrorCode(err, 404)) {
    return absl::NotFoundError(absl::StrCat("the edgeunit ", name, " not found, err: ", Cause(err)));
  }
  return absl::InternalError(absl::StrCat("failed to delete edgeunit ", name, ", err: ", Cause(err)));
}

absl::StatusOr<std::shared_ptr<const EdgeUnit>> Get(const EdgeUnitInformer& informer, const std::string& name) {
  auto found = informer.Get(name);
  if (!found.ok()) {
    return absl::InternalError(absl::StrCat("failed to get edgeunit ", name, ", err: ", Cause(found.status())));
  }
  // The informer reports an absent name as an ok result holding null; turned into NotFound here,
  // so an ok answer can be dereferenced without a check.
  if (*found == nullptr) return absl::NotFoundError(absl::StrCat("the edgeunit ", name, " not found"));
  return found;
}

PageCut PageCutOf(int64_t total, const std::vector<ListOption>& options) {
  PageCut cut{.end = total};
  if (options.size() != 1) return cut;
  const ListOption& option = options.front();
  // Set before the return for a zero total: AnswerList passes 0 just to learn the order, then
  // calls again with the real match count.
  cut.newest_first = option.list_sort_type == kCreationTimeSortType;
  if (total == 0) return cut;
  if (option.offset < 0 || option.limit < 0 || option.offset >= total) {
    // An empty range that is still valid for iterators: offset 30 of 25 gives [25, 25).
    cut.begin = cut.end = total;
  } else {
    cut.begin = option.offset;
    // Capping by what is left keeps the end within total: total 25, offset 20, limit 10 gives 20 +
    // min(10, 5) = 25. A zero limit leaves the end at total.
    if (option.limit > 0) cut.end = cut.begin + std::min(option.limit, total - option.offset);
  }
  return cut;
}

absl::StatusOr<ListResult> List(const EdgeUnitInformer& informer, const EdgeUnitListOptions& opts,
                                const std::vector<ListOption>& options) {
  auto kept = informer.List(opts);
  if (!kept.ok()) return ListFailed(kept.status());
  std::vector<std::shared_ptr<const EdgeUnit>>& units = *kept;
  ListResult result;
  result.total = static_cast<int64_t>(units.size());
  const PageCut cut = PageCutOf(result.total, options);
  if (cut.newest_first) {
    // Sorts all matches before the cut, or a page would hold the wrong units.
    std::stable_sort(units.begin(), units.end(),
                     [](const auto& a, const auto& b) { return integration::kube::CreationTimestampDescLess(*a, *b); });
  }
  result.items.assign(std::make_move_iterator(units.begin() + cut.begin), std::make_move_iterator(units.begin() + cut.end));
  return result;
}

absl::Status ListFailed(const absl::Status& cause) {
  return absl::InternalError(absl::StrCat("failed to list edgeunits, err: ", Cause(cause)));
}

std::vector<ListOption> ListOptionsForPage(int32_t page, int32_t page_size) {
  if (page < 0) return {};
  ListOption option{.list_sort_type = std::string(kCreationTimeSortType)};
  if (page > 0) {
    // Widened to 64 bits because the product can exceed 32. A size of 0 means 10 here, so page 3
    // gives offset 20 and limit 10; on page 0 it stays 0, which keeps every unit.
    const int64_t size = page_size == 0 ? 10 : page_size;
    option.offset = (int64_t{page} - 1) * size;
    option.limit = size;
  } else {
    option.limit = page_size;
  }
  return {option};
}

}  // namespace vorn::portune::biz::edgeunit
