// Every cached unit with its answer, in the cache's order and newest first,
// made once per change of the cache rather than once per list: a list then
// filters and pages what is already ordered and answered, taking no lock
// and copying nothing per unit. A listing is read for as long as the cache
// has not changed since it was made (the cache's change count), so a list
// never answers from objects the cache has replaced.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <numeric>
#include <vector>

#include "absl/status/statusor.h"
#include "pkg/integration/kube/sort.h"
#include "pkg/portune/biz/edgeunit/edgeunit.h"
#include "pkg/portune/biz/edgeunit/unit_answers.h"
#include "pkg/utils/snapshot/published.h"

namespace vorn::portune::biz::edgeunit {

template <class Answer>
class UnitListing {
 public:
  struct Listed {
    std::shared_ptr<const EdgeUnit> unit;
    std::shared_ptr<const Answer> answer;
  };
  struct Listing {
    uint64_t changes = 0;  // the cache's change count it was made at
    std::vector<Listed> units;  // in the cache's order
    std::vector<uint32_t> newest_first;  // indexes into units
  };

  explicit UnitListing(UnitAnswers<Answer>& answers) : answers_(answers) {}

  // The listing of the cache as it is now.
  absl::StatusOr<std::shared_ptr<const Listing>> Current(const EdgeUnitInformer& informer) {
    if (auto kept = current_.Load(); kept && kept->changes == informer.Changes()) return kept;
    // One list makes it; lists that find the cache changed at once wait for that one.
    std::lock_guard lock(make_mu_);
    const uint64_t changes = informer.Changes();
    if (auto kept = current_.Load(); kept && kept->changes == changes) return kept;
    auto units = informer.List({});
    if (!units.ok()) return units.status();
    auto made = std::make_shared<Listing>();
    made->changes = changes;
    made->units.reserve(units->size());
    for (std::shared_ptr<const EdgeUnit>& unit : *units) {
      std::shared_ptr<const Answer> answer = answers_.Shared(unit);
      made->units.push_back({std::move(unit), std::move(answer)});
    }
    made->newest_first.resize(made->units.size());
    std::iota(made->newest_first.begin(), made->newest_first.end(), 0u);
    std::sort(made->newest_first.begin(), made->newest_first.end(), [&units = made->units](uint32_t a, uint32_t b) {
      return integration::kube::CreationTimestampDescLess(*units[a].unit, *units[b].unit);
    });
    std::shared_ptr<const Listing> listing = std::move(made);
    current_.Store(listing);
    return listing;
  }

 private:
  UnitAnswers<Answer>& answers_;
  std::mutex make_mu_;
  utils::snapshot::Published<Listing> current_;
};

}  // namespace vorn::portune::biz::edgeunit
