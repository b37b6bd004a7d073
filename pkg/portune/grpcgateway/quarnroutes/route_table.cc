/*
 * Turns the service descriptors of quarn.proto into a flat list of named routes. BuildRouteTable
 * looks up the linked file, has mux derive the bindings of each service and stops at the first
 * error. InitRouteTable runs it once and keeps the result for the life of the process.
 */
#include "pkg/portune/grpcgateway/quarnroutes/route_table.h"

#include "absl/strings/ascii.h"
#include "glog/logging.h"
#include "google/protobuf/descriptor.h"
#include "pkg/portune/grpcgateway/mux/route_table.h"

namespace vorn::portune::grpcgateway::quarnroutes {

absl::StatusOr<RouteTable> BuildRouteTable() {
  namespace mux = portune::grpcgateway::mux;
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  const google::protobuf::FileDescriptor* quarn = pool->FindFileByName("quarn.io/api/v1alpha1/quarn.proto");
  if (quarn == nullptr) return absl::InternalError("quarn.io/api/v1alpha1/quarn.proto is not linked");
  RouteTable table;
  for (int s = 0; s < quarn->service_count(); ++s) {
    const google::protobuf::ServiceDescriptor& service = *quarn->service(s);
    auto routes = mux::RoutesOfService(service);
    if (!routes.ok()) return routes.status();
    std::string service_name = service.name();
    // Only the first letter changes: a service declared as apiextensions gives names that start
    // with pattern_Apiextensions_.
    service_name[0] = absl::ascii_toupper(static_cast<unsigned char>(service_name[0]));
    for (mux::Route& r : *routes) {
      RouteEntry e;
      e.name = "pattern_" + service_name + "_" + r.method->name() + "_" + std::to_string(r.binding);
      e.http_method = r.http_method;
      if (r.reads_query) {
        // Set before the loop, so a query-reading binding without path variables gets an empty
        // filter, which is not the same as an absent one.
        e.filter.emplace();
        for (const mux::PathParam& p : r.params) e.filter->push_back(p.name);
      }
      e.pattern = std::move(r.path);
      table.routes.push_back(std::move(e));
    }
  }
  return table;
}

const RouteTable& InitRouteTable() {
  static const RouteTable table = [] {
    auto built = BuildRouteTable();
    if (!built.ok()) {
      LOG(ERROR) << built.status().message();
      LOG(FATAL) << "Pattern initialization failed: " << built.status().message();
    }
    return std::move(*built);
  }();
  return table;
}

}  // namespace vorn::portune::grpcgateway::quarnroutes
