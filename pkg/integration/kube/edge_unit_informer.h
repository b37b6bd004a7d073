// Read access to EdgeUnit objects from the informer cache: by name, by the
// member cluster they install into, and filtered lists. Every read is served
// from memory; a read before the first list completed sees an empty cache.
#pragma once

#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/status/statusor.h"
#include "staging/src/vorn.io/api/crds/core/v1beta1/types.h"
#include "staging/src/vorn.io/api/crds/informers/factory.h"

namespace vorn::integration::kube {

using EdgeUnit = ::vorn::api::crds::core::v1beta1::EdgeUnit;

struct EdgeUnitListOptions {
  // A substring of the unit's name or cluster; blank means no search.
  std::string search;
  // The unit's cluster must equal it; blank means any cluster.
  std::string cluster;
  // Present: only units whose cluster is listed (an empty list yields none).
  std::optional<std::vector<std::string>> visible_clusters;
};

// Whether a unit is one a list with those options holds.
class EdgeUnitFilter {
 public:
  // Keeps `opts`' texts by reference: it must outlive the filter.
  explicit EdgeUnitFilter(const EdgeUnitListOptions& opts);
  bool operator()(const EdgeUnit& unit) const;

 private:
  const EdgeUnitListOptions& opts_;
  bool any_cluster_;
  bool no_search_;
  // A caller may see many clusters: one look-up per unit, not a scan.
  absl::flat_hash_set<std::string_view> visible_;
};

class EdgeUnitInformer {
 public:
  explicit EdgeUnitInformer(std::shared_ptr<::vorn::api::crds::informers::SharedInformerFactory> factory)
      : factory_(std::move(factory)) {}
  virtual ~EdgeUnitInformer() = default;

  // Null and no error when no unit has the name.
  virtual absl::StatusOr<std::shared_ptr<const EdgeUnit>> Get(const std::string& name) const;
  // Null and no error when no unit references the cluster; an error when
  // several do.
  virtual absl::StatusOr<std::shared_ptr<const EdgeUnit>> GetByCluster(const std::string& cluster) const;
  // In the cache's order; sorting and paging are the caller's.
  virtual absl::StatusOr<std::vector<std::shared_ptr<const EdgeUnit>>> List(const EdgeUnitListOptions& opts) const;
  // How often the cache changed: while it stays the same, so do the lists.
  // Read before the list it is to vouch for.
  virtual uint64_t Changes() const;

 private:
  std::shared_ptr<::vorn::api::crds::informers::SharedInformerFactory> factory_;
};

}  // namespace vorn::integration::kube
