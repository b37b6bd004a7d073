// The edge-unit domain: each edge unit is one EdgeUnit object of the
// management cluster. Writes go to the cluster's API and come back as RPC
// status errors; reads come from the informer cache only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "pkg/integration/kube/edge_unit_informer.h"
#include "pkg/kubeclient/client/http_client.h"
#include "staging/src/vorn.io/api/crds/clientset/clientset.h"
#include "staging/src/vorn.io/api/crds/core/v1beta1/types.h"

namespace vorn::portune::biz::edgeunit {

using EdgeUnit = ::vorn::api::crds::core::v1beta1::EdgeUnit;
using ::vorn::integration::kube::EdgeUnitFilter;
using ::vorn::integration::kube::EdgeUnitInformer;
using ::vorn::integration::kube::EdgeUnitListOptions;

// Newest first, ties by name (spelled so: clients never see it, but keep it
// one text everywhere).
inline constexpr std::string_view kCreationTimeSortType = "creatationTime";

// One page of a list: `offset` is the index of its first item, `limit` the
// number of items (0: up to the end).
struct ListOption {
  int64_t offset = 0;
  int64_t limit = 0;
  std::string list_sort_type;
};

struct ListResult {
  // The page, as the cache's own objects: never change them.
  std::vector<std::shared_ptr<const EdgeUnit>> items;
  int64_t total = 0;  // matching units before paging
};

// AlreadyExists on 409, Internal otherwise; the answer is the stored object.
absl::StatusOr<EdgeUnit> Create(const kubeclient::Context& ctx,
                                const ::vorn::api::crds::clientset::Interface& crdcli, const EdgeUnit& unit);
// Replaces the object the metadata names. NotFound on 404, Internal otherwise.
absl::StatusOr<EdgeUnit> Update(const kubeclient::Context& ctx,
                                const ::vorn::api::crds::clientset::Interface& crdcli, const EdgeUnit& unit);
// NotFound on 404, Internal otherwise.
absl::Status Delete(const kubeclient::Context& ctx, const ::vorn::api::crds::clientset::Interface& crdcli,
                    const std::string& name);

// The cache's own object, shared with every reader: never change it.
// NotFound "the edgeunit <name> not found" when absent.
absl::StatusOr<std::shared_ptr<const EdgeUnit>> Get(const EdgeUnitInformer& informer, const std::string& name);

// What `options` keep of `total` matches: whether they are sorted newest
// first, and the page [begin, end) of them.
struct PageCut {
  bool newest_first = false;
  int64_t begin = 0;
  int64_t end = 0;
};
// Exactly one option sorts (when its type asks for it) and cuts the page;
// none or several keep every match, unsorted. A negative offset or limit
// gives an empty page.
PageCut PageCutOf(int64_t total, const std::vector<ListOption>& options);

// Filters by `opts`. Exactly one option sorts (when its type asks for it)
// and cuts the page; none or several leave the matches whole and in cache
// order. A negative offset or limit gives an empty page.
absl::StatusOr<ListResult> List(const EdgeUnitInformer& informer, const EdgeUnitListOptions& opts,
                                const std::vector<ListOption>& options);

// What a list answers when the cache cannot be read.
absl::Status ListFailed(const absl::Status& cause);

// The option a list request's page and page size ask for: none for a
// negative page (every unit, unsorted).
std::vector<ListOption> ListOptionsForPage(int32_t page, int32_t page_size);

}  // namespace vorn::portune::biz::edgeunit
