// A cache of edge units fixed at construction, for tests and benchmarks that
// need no API server: reads answer it in its order, unfiltered.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pkg/integration/kube/edge_unit_informer.h"

namespace vorn::portune::biz::edgeunit::testing {

class FixedUnits final : public integration::kube::EdgeUnitInformer {
 public:
  using Units = std::vector<std::shared_ptr<const integration::kube::EdgeUnit>>;
  explicit FixedUnits(Units units) : EdgeUnitInformer(nullptr), units_(std::move(units)) {}

  absl::StatusOr<std::shared_ptr<const integration::kube::EdgeUnit>> Get(const std::string& name) const override {
    for (const auto& u : units_) {
      if (u->metadata.name == name) return u;
    }
    return nullptr;
  }
  absl::StatusOr<Units> List(const integration::kube::EdgeUnitListOptions&) const override { return units_; }
  uint64_t Changes() const override { return 0; }  // never changes

 private:
  Units units_;
};

}  // namespace vorn::portune::biz::edgeunit::testing
