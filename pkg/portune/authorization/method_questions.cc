#include "pkg/portune/authorization/method_questions.h"

#include <string>

#include "absl/strings/match.h"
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

absl::StatusOr<access::CompiledQuestion> CompileQuestion(const google::protobuf::MethodDescriptor& method) {
  return access::Compile(method, ReachOf(method));
}

}  // namespace vorn::portune::authorization
