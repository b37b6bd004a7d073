// The REST path and query binder over the served route table. The input is
// "<METHOD> <target>" (as on a request line); its path is matched against the
// routes, and the path variables and query are bound into the request
// message. The whole input is also compiled as a path template.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "google/protobuf/descriptor.h"
#include "pkg/portune/grpcgateway/mux/route.h"
#include "pkg/portune/grpcgateway/mux/field_value.h"
#include "pkg/portune/grpcgateway/mux/query.h"
#include "pkg/portune/grpcgateway/mux/route_table.h"
#include "pkg/portune/grpcgateway/mux/router.h"
#include "test/fuzz/support/fuzz_target.h"

namespace mux = vorn::portune::grpcgateway::mux;

namespace {

// One service of each API file; every service of those files is routed.
constexpr const char* kServicesOfEachFile[] = {
    "vorn.io.api.core.v1alpha1.Nodes",         "vorn.io.api.core.v1alpha2.Nodes",
    "vorn.io.api.core.v1beta1.EdgeUnits",      "vorn.io.api.core.v1beta2.EdgeUnits",
    "vorn.io.api.batch.v1alpha1.BatchNodes",   "vorn.io.api.batch.v1alpha2.BatchNodes",
    "vorn.io.api.system.v1alpha1.Constants",   "vorn.io.api.system.v1alpha2.User",
};

const mux::Router& Routes() {
  static const mux::Router* router = [] {
    auto* r = new mux::Router();
    const auto* pool = google::protobuf::DescriptorPool::generated_pool();
    for (const char* name : kServicesOfEachFile) {
      const google::protobuf::FileDescriptor* file = pool->FindFileContainingSymbol(name);
      if (file == nullptr) std::abort();
      for (int i = 0; i < file->service_count(); ++i) {
        auto routes = mux::RoutesOfService(*file->service(i));
        if (!routes.ok()) continue;  // not served
        for (auto& route : *routes) r->Add(std::move(route));
      }
    }
    if (r->Routes().empty()) std::abort();
    return r;
  }();
  return *router;
}

void Bind(const mux::RouteMatch& match) {
  const mux::Route& route = *match.route;
  std::unique_ptr<google::protobuf::Message> message(route.request_prototype->New());
  for (const mux::PathParam& p : route.params) {
    const size_t end = p.deep ? match.segments.size() : p.end;
    if (p.begin > end || end > match.segments.size()) std::abort();
    std::string value;
    for (size_t i = p.begin; i < end; ++i) {
      if (i > p.begin) value.push_back('/');
      value += match.segments[i];
    }
    if (!mux::SetPathParam(message.get(), p, value).ok()) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = vorn::fuzz::AsText(data, size);
  (void)mux::ParsePathTemplate(text);

  const size_t space = text.find(' ');
  const std::string_view method = text.substr(0, space == std::string_view::npos ? 0 : space);
  const std::string_view target = space == std::string_view::npos ? text : text.substr(space + 1);
  const size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);

  mux::QueryValues values;
  const bool query_ok = mux::ParseQuery(query, &values).ok();
  mux::RouteMatch match;
  if (Routes().Match(method, path, &match) != mux::MatchOutcome::kMatched) return 0;
  Bind(match);
  if (query_ok && match.route->reads_query) {
    std::unique_ptr<google::protobuf::Message> message(match.route->request_prototype->New());
    (void)mux::PopulateQueryParameters(message.get(), values, match.route->query_filter);
  }
  return 0;
}
