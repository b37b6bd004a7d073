/*
 * Merges what a method's access option declares with what its request's field names and its own
 * name imply, giving one class per RPC method. The descriptor overload of ClassOf does the merge,
 * MethodClasses runs it once over the service table, and the string overload looks a class up
 * through an index of pointers into that table. The string views in a class point into
 * descriptors, options and the stored full names, so that storage has to outlive the table.
 */
#include "pkg/portune/authorization/methodclass/method_class.h"

#include <deque>
#include <string>

#include "absl/container/flat_hash_map.h"
#include "pkg/portune/servicetable/service_table.h"
#include "vorn.io/api/validate/access.pb.h"

namespace vorn::portune::authorization::methodclass {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using Declared = ::vorn::io::api::validate::Access;

// A case-sensitive prefix test: "ListClusterDevices" reads, "JoinHelp" does not. OperationOf takes
// a name without one of these prefixes as a write.
bool Reads(std::string_view name) {
  for (std::string_view prefix : {"Get", "List", "Watch", "Download", "Export"}) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

// Gives the field's name, not a value, as a view into the descriptor. An absent or repeated field
// gives the empty view, which stands for "names none".
std::string_view FieldIf(const Descriptor& d, const char* name) {
  const FieldDescriptor* f = d.FindFieldByName(name);
  return f != nullptr && !f->is_repeated() ? std::string_view(f->name()) : std::string_view();
}

Operation OperationOf(Declared::Operation op, std::string_view method_name, bool namespaced) {
  switch (op) {
    case Declared::READ_NAMESPACED: return Operation::kReadNamespaced;
    case Declared::WRITE_NAMESPACED: return Operation::kWriteNamespaced;
    case Declared::READ_CLUSTER_SCOPED: return Operation::kReadClusterScoped;
    case Declared::WRITE_CLUSTER_SCOPED: return Operation::kWriteClusterScoped;
    case Declared::LIST_CLUSTER_WIDE: return Operation::kListClusterWide;
    // Only here do the name and the namespace decide: "GetNode" without a namespace becomes
    // kReadClusterScoped. That rule cannot yield kListClusterWide, so a cluster-wide list has to
    // be declared.
    case Declared::BY_NAME: break;
  }
  const bool reads = Reads(method_name);
  if (namespaced) return reads ? Operation::kReadNamespaced : Operation::kWriteNamespaced;
  return reads ? Operation::kReadClusterScoped : Operation::kWriteClusterScoped;
}

}  // namespace

MethodClass ClassOf(const google::protobuf::MethodDescriptor& method) {
  const Descriptor& request = *method.input_type();
  const Declared& declared = method.options().GetExtension(::vorn::io::api::validate::access);
  // Only the workspace-scoped versions judge a call in the workspace its
  // request names; the others in all the caller's workspaces together.
  const bool scoped = servicetable::PackageChecksReach(method.service()->file()->package());
  MethodClass c;
  c.name = method.name();
  if (declared.has_workspace()) {
    c.workspace = declared.workspace();
  } else if (scoped) {
    c.workspace = FieldIf(request, "workspaceId");
  }
  // Presence decides, not content: a path declared as empty still wins and keeps the request's own
  // "cluster" field out of the class.
  c.cluster = declared.has_cluster() ? std::string_view(declared.cluster()) : FieldIf(request, "cluster");
  c.namespace_name =
      declared.has_namespace_name() ? std::string_view(declared.namespace_name()) : FieldIf(request, "namespace");
  // Has to follow the namespace step, since an empty namespace_name turns an operation taken from
  // the name into a cluster-scoped one.
  c.op = OperationOf(declared.operation(), method.name(), !c.namespace_name.empty());
  c.edge_unit = declared.edge_unit();
  c.items = declared.items();
  c.item_cluster = declared.item_cluster();
  c.item_namespace = declared.item_namespace();
  c.cluster_scoped_without_namespace = declared.cluster_scoped_without_namespace();
  c.filters_by_grants = declared.filters_by_grants();
  c.one_object = declared.one_object();
  c.own_namespace_places = declared.own_namespace_places();
  c.workspace_scoped = scoped;
  c.join_credentials = declared.join_credentials();
  return c;
}

const std::vector<MethodClass>& MethodClasses() {
  // The full names the classes point into; a deque keeps them in place.
  static std::deque<std::string> full_names;
  // Filled on the first call and constant afterwards, so pointers to its elements stay valid for
  // the index below.
  static const std::vector<MethodClass> table = [] {
    std::vector<MethodClass> classes;
    for (const servicetable::ApiService& service : servicetable::Services()) {
      // This library links the descriptors of every service of the table.
      const auto* sd = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(std::string(service.service));
      if (sd == nullptr) continue;
      for (int i = 0; i < sd->method_count(); ++i) {
        full_names.push_back("/" + sd->full_name() + "/" + sd->method(i)->name());
        classes.push_back(ClassOf(*sd->method(i)));
        classes.back().method = full_names.back();
      }
    }
    return classes;
  }();
  return table;
}

const MethodClass* ClassOf(std::string_view full_method) {
  static const absl::flat_hash_map<std::string_view, const MethodClass*> index = [] {
    absl::flat_hash_map<std::string_view, const MethodClass*> by_method;
    // The keys are views of the stored full names, and the values point at the table's own rows.
    for (const MethodClass& c : MethodClasses()) by_method.emplace(c.method, &c);
    return by_method;
  }();
  auto it = index.find(full_method);
  return it == index.end() ? nullptr : it->second;
}

}  // namespace vorn::portune::authorization::methodclass
