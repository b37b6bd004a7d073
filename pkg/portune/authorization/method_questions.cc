#include "pkg/portune/authorization/method_questions.h"

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "absl/strings/match.h"
#include "glog/logging.h"
#include "pkg/portune/grpcgateway/routeclass/route_class.h"
#include "pkg/portune/servicetable/service_table.h"

namespace vorn::portune::authorization {
namespace {

namespace access = domainobj::access;
using google::protobuf::FieldDescriptor;

bool Reads(std::string_view name) {
  for (std::string_view prefix : {"Get", "List", "Watch", "Download", "Export"}) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

std::string_view FieldIf(const google::protobuf::Descriptor& d, const char* name) {
  const FieldDescriptor* f = d.FindFieldByName(name);
  return f != nullptr && !f->is_repeated() ? std::string_view(f->name()) : std::string_view();
}

}  // namespace

access::MethodReach ReachOf(const google::protobuf::MethodDescriptor& method) {
  const std::string full = "/" + method.service()->full_name() + "/" + method.name();
  if (const auto* row = grpcgateway::routeclass::ClassOf(full)) {
    return {.op = row->op,
            .workspace = row->workspace,
            .cluster = row->cluster,
            .namespace_name = row->namespace_name,
            .edge_unit = row->edge_unit,
            .items = row->items,
            .cluster_scoped_without_namespace = row->cluster_scoped_without_namespace,
            .filters_by_grants = row->filters_by_grants};
  }
  const google::protobuf::Descriptor& request = *method.input_type();
  // Only the workspace-scoped versions judge a call in the workspace its
  // request names; the others in all the caller's workspaces together.
  const bool scoped = servicetable::PackageChecksReach(method.service()->file()->package());
  access::MethodReach reach{.workspace = scoped ? FieldIf(request, "workspaceId") : std::string_view(),
                            .cluster = FieldIf(request, "cluster"),
                            .namespace_name = FieldIf(request, "namespace")};
  const bool reads = Reads(method.name());
  if (reach.namespace_name.empty()) {
    reach.op = reads ? access::Operation::kReadClusterScoped : access::Operation::kWriteClusterScoped;
  } else {
    reach.op = reads ? access::Operation::kReadNamespaced : access::Operation::kWriteNamespaced;
  }
  return reach;
}

const access::CompiledQuestion* CompiledQuestionOf(const google::protobuf::MethodDescriptor& method) {
  static std::shared_mutex mu;
  static auto* compiled = new std::unordered_map<const google::protobuf::MethodDescriptor*,
                                                 std::unique_ptr<const access::CompiledQuestion>>();
  {
    std::shared_lock lock(mu);
    if (auto it = compiled->find(&method); it != compiled->end()) return it->second.get();
  }
  std::unique_ptr<const access::CompiledQuestion> made;
  if (auto q = access::Compile(method, ReachOf(method)); q.ok()) {
    made = std::make_unique<const access::CompiledQuestion>(std::move(*q));
  } else {
    LOG(ERROR) << q.status().message();
  }
  std::unique_lock lock(mu);
  return compiled->try_emplace(&method, std::move(made)).first->second.get();
}

}  // namespace vorn::portune::authorization
