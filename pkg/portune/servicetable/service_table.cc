/*
 * Joins the groups' rows into one table and finds a row by its full service name, building both
 * the table and its index once, on first use.
 */
#include "pkg/portune/servicetable/service_table.h"

#include <iterator>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "pkg/portune/servicetable/service_groups.h"

namespace vorn::portune::servicetable {

const std::vector<ApiService>& Services() {
  static const std::vector<ApiService> table = [] {
    std::vector<ApiService> all;
    // This order is the table's order, so moving a group moves its rows for everyone who walks
    // Services().
    for (auto group : {CoreV1alpha1Services, CoreV1alpha2Services, CoreV1betaServices, BatchServices, SystemServices}) {
      std::vector<ApiService> rows = group();
      all.insert(all.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
    return all;
  }();
  return table;
}

const ApiService* ServiceNamed(std::string_view full_name) {
  // Keys and pointers refer into the static table, which is const and so never reallocates under
  // them. For a repeated name emplace would keep the first row.
  static const absl::flat_hash_map<std::string_view, const ApiService*> index = [] {
    absl::flat_hash_map<std::string_view, const ApiService*> by_name;
    for (const ApiService& row : Services()) by_name.emplace(row.service, &row);
    return by_name;
  }();
  auto it = index.find(full_name);
  return it == index.end() ? nullptr : it->second;
}

}  // namespace vorn::portune::servicetable
