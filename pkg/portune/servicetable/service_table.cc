#include "pkg/portune/servicetable/service_table.h"

#include <iterator>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "pkg/portune/servicetable/service_groups.h"

namespace vorn::portune::servicetable {

const std::vector<ApiService>& Services() {
  static const std::vector<ApiService> table = [] {
    std::vector<ApiService> all;
    for (auto group : {CoreV1alpha1Services, CoreV1alpha2Services, CoreV1betaServices, BatchServices, SystemServices}) {
      std::vector<ApiService> rows = group();
      all.insert(all.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
    return all;
  }();
  return table;
}

const ApiService* ServiceNamed(std::string_view full_name) {
  static const absl::flat_hash_map<std::string_view, const ApiService*> index = [] {
    absl::flat_hash_map<std::string_view, const ApiService*> by_name;
    for (const ApiService& row : Services()) by_name.emplace(row.service, &row);
    return by_name;
  }();
  auto it = index.find(full_name);
  return it == index.end() ? nullptr : it->second;
}

std::string_view PackageOf(std::string_view service) {
  const size_t dot = service.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : service.substr(0, dot);
}

bool PackageChecksReach(std::string_view proto_package) {
  // The services of one package agree (the table's test holds them to it).
  static const absl::flat_hash_map<std::string_view, bool> by_package = [] {
    absl::flat_hash_map<std::string_view, bool> scoped;
    for (const ApiService& row : Services()) scoped.emplace(PackageOf(row.service), row.workspace_scoped);
    return scoped;
  }();
  auto it = by_package.find(proto_package);
  return it != by_package.end() && it->second;
}

}  // namespace vorn::portune::servicetable
