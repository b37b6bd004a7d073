/*
 * Flattens the service table into one row per method and finds rows by full method name.
 * RouteClasses builds the rows on first use; ClassOf indexes them on its own first call and then
 * only reads.
 */
#include "pkg/portune/grpcgateway/routeclass/route_class.h"

#include <deque>
#include <string>

#include "absl/container/flat_hash_map.h"
#include "pkg/portune/servicetable/service_table.h"

namespace vorn::portune::grpcgateway::routeclass {

const std::vector<RouteClass>& RouteClasses() {
  // The full names the rows point into; a deque keeps them in place.
  static std::deque<std::string> full_names;
  // Declared after full_names, so it is destroyed first and its views never outlive the names.
  static const std::vector<RouteClass> table = [] {
    std::vector<RouteClass> rows;
    for (const servicetable::ApiService& service : servicetable::Services()) {
      for (const servicetable::MethodClass& method : service.methods) {
        full_names.push_back("/" + std::string(service.service) + "/" + std::string(method.name));
        rows.push_back({method, full_names.back()});
      }
    }
    return rows;
  }();
  return table;
}

const RouteClass* ClassOf(std::string_view full_method) {
  static const absl::flat_hash_map<std::string_view, const RouteClass*> index = [] {
    absl::flat_hash_map<std::string_view, const RouteClass*> by_method;
    // Keys and pointers refer to the static table, which no longer changes; for a repeated name
    // the first row stays.
    for (const RouteClass& row : RouteClasses()) by_method.emplace(row.method, &row);
    return by_method;
  }();
  auto it = index.find(full_method);
  return it == index.end() ? nullptr : it->second;
}

}  // namespace vorn::portune::grpcgateway::routeclass
