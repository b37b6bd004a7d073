/*
 * Turns the gateway's service table into concrete request paths. Each service name is resolved to
 * its descriptor, the descriptor to parsed path templates, and each template is rebuilt segment by
 * segment, with sample values in place of variables. The lookup uses the generated pool, so a
 * service's generated code must be linked into the binary.
 */
#include "test/e2e/sandbox/rest_routes.h"

#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "google/protobuf/descriptor.h"
#include "pkg/portune/grpcgateway/mux/route_table.h"
#include "pkg/portune/grpcgateway/service_table.h"

namespace vorn::e2e {
namespace {

namespace gw = portune::grpcgateway;

std::string SampleValue(const std::string& variable) {
  // Only the part after the last dot counts: "metadata.workspace" gives "workspace". Without a
  // dot, rfind returns npos, and npos + 1 wraps to 0, which keeps the whole name.
  std::string last = variable.substr(variable.rfind('.') + 1);
  if (last == "workspaceId" || last == "workspace_id" || last == "workspace") return "1";
  if (last == "cluster" || last == "clusterName" || last == "cluster_name") return "edge-1";
  if (last == "namespace" || last == "namespaceName" || last == "namespace_name") return "default";
  return "x";
}

}  // namespace

absl::StatusOr<std::vector<RestRoute>> GatewayRoutes() {
  std::vector<RestRoute> out;
  for (const auto& info : gw::AllServices()) {
    const auto* service = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(info.service);
    // One unresolved service fails the whole call, so callers never get a partial list.
    if (!service) return absl::NotFoundError("no descriptor for " + info.service);
    auto routes = gw::mux::RoutesOfService(*service);
    if (!routes.ok()) return routes.status();
    for (const auto& r : *routes) {
      std::vector<std::string> parts;
      for (size_t i = 0; i < r.path.segments.size(); ++i) {
        const auto& seg = r.path.segments[i];
        if (seg.kind == gw::mux::TemplateSegment::Kind::kLiteral) {
          parts.push_back(seg.literal);
          continue;
        }
        // A wildcard segment that no variable covers keeps "x".
        std::string value = "x";
        for (const auto& v : r.path.variables) {
          // The range is half-open: a variable with begin 2 and end 4 fills segments 2 and 3, each
          // with the same sample value.
          if (i >= v.begin && i < v.end) value = SampleValue(v.name);
        }
        parts.push_back(value);
      }
      std::string sample = "/" + absl::StrJoin(parts, "/");
      // The verb joins the last segment with a colon, not a slash: segments "a" and "x" with verb
      // "run" give "/a/x:run".
      if (!r.path.verb.empty()) sample += ":" + r.path.verb;
      out.push_back(RestRoute{r.http_method, r.path.text, r.full_method, sample});
    }
  }
  return out;
}

// "/a/b" gives "", "a" and "b"; a trailing slash adds an empty segment at the end.
std::vector<std::string> PathSegments(const std::string& path) { return absl::StrSplit(path, '/'); }

}  // namespace vorn::e2e
