/*
 * Cross-checks the table of method classes against the linked protobuf descriptors and the REST
 * routes the gateway serves. One test goes from routes to classes; three walk the table, finding a
 * method's descriptor again by its full name where they need its request; the last compares chosen
 * methods with operations written out by hand. Path checks go through Resolve and the IsSingular
 * helpers, which turn a missing field into a plain false.
 */
#include "pkg/portune/authorization/methodclass/method_class.h"

#include <set>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/strings/str_split.h"
#include "gmock/gmock.h"
#include "google/protobuf/descriptor.h"
#include "gtest/gtest.h"
#include "pkg/portune/grpcgateway/mux/route_table.h"
#include "pkg/portune/grpcgateway/service_table.h"

namespace vorn::portune::authorization::methodclass {
namespace {

namespace mux = grpcgateway::mux;
using grpcgateway::AllServices;
using grpcgateway::GRPCServiceInfo;

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::MethodDescriptor;

// Null for a name without a leading slash, without a second slash, or unknown to the generated
// pool, so callers assert on the result before they read its request type.
const MethodDescriptor* FindMethod(std::string_view full_method) {
  // "/<package>.<Service>/<Method>" -> "<package>.<Service>.<Method>"
  if (full_method.size() < 2 || full_method[0] != '/') return nullptr;
  std::string dotted(full_method.substr(1));
  const size_t slash = dotted.find('/');
  if (slash == std::string::npos) return nullptr;
  dotted[slash] = '.';
  return DescriptorPool::generated_pool()->FindMethodByName(dotted);
}

// The last field of a dotted path of proto names; every field before it is a
// singular message. Null when the path does not resolve.
const FieldDescriptor* Resolve(const Descriptor& message, std::string_view path) {
  // `in` is the message the next name is looked up in. For "spec.clusterRef" it starts at the
  // request, moves into the message type of "spec", and "clusterRef" is found there.
  const Descriptor* in = &message;
  const FieldDescriptor* field = nullptr;
  for (const std::string& name : std::vector<std::string>(absl::StrSplit(std::string(path), '.'))) {
    // Reached when a name follows a field that cannot be entered, such as a string or a repeated
    // message; the whole path then fails to resolve.
    if (in == nullptr) return nullptr;
    field = in->FindFieldByName(name);
    if (field == nullptr) return nullptr;
    in = field->is_repeated() || field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE ? nullptr
                                                                                        : field->message_type();
  }
  return field;
}

// Accepts null, so the result of Resolve or FindFieldByName can be passed straight in. Protobuf
// gives bytes fields the same C++ type, so they pass too.
bool IsSingularString(const FieldDescriptor* f) {
  return f != nullptr && !f->is_repeated() && f->cpp_type() == FieldDescriptor::CPPTYPE_STRING;
}
// Signed integers of 32 or 64 bits pass; unsigned ones do not.
bool IsSingularInt(const FieldDescriptor* f) {
  return f != nullptr && !f->is_repeated() &&
         (f->cpp_type() == FieldDescriptor::CPPTYPE_INT32 || f->cpp_type() == FieldDescriptor::CPPTYPE_INT64);
}

// Problems are recorded with ADD_FAILURE because the fatal ASSERT macros need a function returning
// void. The loop then goes on, so one bad service does not hide the routes of the rest.
std::vector<mux::Route> ServedRoutes() {
  std::vector<mux::Route> all;
  for (const GRPCServiceInfo& info : AllServices()) {
    const auto* service = DescriptorPool::generated_pool()->FindServiceByName(info.service);
    if (service == nullptr) {
      ADD_FAILURE() << "service not linked: " << info.service;
      continue;
    }
    absl::StatusOr<std::vector<mux::Route>> routes = mux::RoutesOfService(*service);
    if (!routes.ok()) {
      ADD_FAILURE() << routes.status();
      continue;
    }
    all.insert(all.end(), routes->begin(), routes->end());
  }
  return all;
}

// Scoped versions carry the caller's workspace; the unscoped ones are asked
// with workspace 0 and name none.
bool IsWorkspaceScoped(std::string_view method) {
  // Judged from the version in the method's name, apart from the PackageChecksReach call that
  // ClassOf uses, so the two have to agree. The dots on both sides keep a longer version such as
  // "v1alpha21" from matching.
  return method.find(".v1alpha2.") != std::string_view::npos || method.find(".v1beta2.") != std::string_view::npos;
}

// kListClusterWide is left out on purpose of the callers' conditions: such a row still has to name
// a "namespace" its request carries.
bool NamesClusterScopedObject(const MethodClass& row) {
  return row.op == Operation::kReadClusterScoped || row.op == Operation::kWriteClusterScoped;
}

TEST(MethodClassTest, EveryServedRouteHasAClassAndNamesWhatItsPathBinds) {
  const std::vector<mux::Route> routes = ServedRoutes();
  // With no routes the loop below would pass without checking anything.
  ASSERT_FALSE(routes.empty());
  for (const mux::Route& route : routes) {
    SCOPED_TRACE(route.http_method + " " + route.path.text);
    const MethodClass* row = ClassOf(route.full_method);
    // Fatal, because the row is dereferenced below; the first route without a class ends the test.
    ASSERT_NE(row, nullptr) << route.full_method << " has no class";
    for (const mux::PathParam& param : route.params) {
      // A row that filters by grants keeps its cluster, namespace and edge unit empty, so only its
      // workspace can be compared with the path.
      if (row->filters_by_grants && param.name != "workspaceId") continue;
      if (param.name == "cluster") {
        EXPECT_EQ(row->cluster, "cluster");
      } else if (param.name == "namespace") {
        EXPECT_EQ(row->namespace_name, "namespace");
      } else if (param.name == "edgeunit") {
        EXPECT_EQ(row->edge_unit, "edgeunit");
      } else if (param.name == "workspaceId") {
        EXPECT_EQ(row->workspace, "workspaceId");
      }
    }
  }
}

TEST(MethodClassTest, RowsNameExistingMethodsOnceAndResolveInTheirRequests) {
  std::set<std::string_view> seen;
  for (const MethodClass& row : MethodClasses()) {
    SCOPED_TRACE(std::string(row.method));
    // insert reports false in `second` when the name is already in the set, which exposes a method
    // listed twice.
    EXPECT_TRUE(seen.insert(row.method).second) << "two rows";
    // Compares addresses, not contents: the lookup has to return the table's own row. For a
    // repeated name the index keeps the first row, so the second would fail here as well.
    EXPECT_EQ(ClassOf(row.method), &row);
    const MethodDescriptor* method = FindMethod(row.method);
    ASSERT_NE(method, nullptr) << "no such method";
    const Descriptor& request = *method->input_type();

    // An empty path means the class names no such scope, so only paths that are set have to
    // resolve.
    if (!row.workspace.empty()) {
      EXPECT_TRUE(IsSingularInt(Resolve(request, row.workspace))) << row.workspace;
    }
    for (std::string_view path : {row.cluster, row.namespace_name, row.edge_unit}) {
      if (!path.empty()) {
        EXPECT_TRUE(IsSingularString(Resolve(request, path))) << path;
      }
    }
    if (row.items.empty()) {
      // Item paths are relative to an element of `items`, so without `items` they would have
      // nothing to resolve against.
      EXPECT_TRUE(row.item_cluster.empty() && row.item_namespace.empty());
      continue;
    }
    // Looked up as a single field at the top of the request; a dotted path in `items` would not be
    // found.
    const FieldDescriptor* items = request.FindFieldByName(std::string(row.items));
    // Fatal, since the loop below reads the message type of this field.
    ASSERT_TRUE(items != nullptr && items->is_repeated() && items->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE)
        << row.items;
    EXPECT_FALSE(row.item_namespace.empty()) << "a batch names each item's namespace";
    for (std::string_view path : {row.item_cluster, row.item_namespace}) {
      if (!path.empty()) {
        // Resolved in the element's message, not in the request.
        EXPECT_TRUE(IsSingularString(Resolve(*items->message_type(), path))) << path;
      }
    }
  }
  // A method name absent from the table has to give null rather than some default class.
  EXPECT_EQ(ClassOf("/vorn.io.api.core.v1alpha1.Pods/NoSuchMethod"), nullptr);
}

// What the request carries at its top is checked: a cluster unless an edge
// unit stands for it, a namespace unless the object is cluster-scoped, the
// workspace exactly in the scoped versions.
TEST(MethodClassTest, RowsNameEveryScopeTheirRequestCarries) {
  for (const MethodClass& row : MethodClasses()) {
    SCOPED_TRACE(std::string(row.method));
    const MethodDescriptor* method = FindMethod(row.method);
    ASSERT_NE(method, nullptr);
    const Descriptor& request = *method->input_type();
    const bool asks_reach = !row.filters_by_grants;
    // Only a singular string counts as a scope here; a "cluster" that is repeated or a message
    // asks nothing of the row.
    if (asks_reach && IsSingularString(request.FindFieldByName("cluster")) && row.edge_unit.empty()) {
      EXPECT_EQ(row.cluster, "cluster");
    }
    if (asks_reach && IsSingularString(request.FindFieldByName("namespace")) && !NamesClusterScopedObject(row)) {
      EXPECT_EQ(row.namespace_name, "namespace");
    }
    const bool carries_workspace = IsSingularInt(request.FindFieldByName("workspaceId"));
    // Holds in both directions: a v1alpha2 request with an integer "workspaceId" has to name it,
    // while a v1alpha1 request with the same field has to leave the workspace empty.
    EXPECT_EQ(row.workspace, carries_workspace && IsWorkspaceScoped(row.method) ? "workspaceId" : "");
    // Presence of the field is enough here; that it is a repeated message is checked in the test
    // that resolves the rows' paths.
    if (asks_reach && request.FindFieldByName("dataList") != nullptr && !NamesClusterScopedObject(row)) {
      EXPECT_EQ(row.items, "dataList");
    }
  }
}

// Combinations the engine cannot honour: a cluster-scoped object has no
// namespace to check, only a write of a namespaced kind may fall back to a
// cluster-scoped one, and a row that only filters names nothing to check.
TEST(MethodClassTest, RowsAreCoherentWithTheirOperation) {
  for (const MethodClass& row : MethodClasses()) {
    SCOPED_TRACE(std::string(row.method));
    if (NamesClusterScopedObject(row)) {
      EXPECT_TRUE(row.namespace_name.empty() && row.items.empty());
    }
    if (row.cluster_scoped_without_namespace) {
      // Reads pass as well as writes; cluster-scoped and cluster-wide operations do not.
      EXPECT_TRUE(row.op == Operation::kWriteNamespaced || row.op == Operation::kReadNamespaced);
      EXPECT_FALSE(row.namespace_name.empty());
    }
    if (row.op == Operation::kListClusterWide) {
      EXPECT_FALSE(row.cluster.empty());
    }
    // Batches with items are held to namespaced writes, so a batch that reads or touches
    // cluster-scoped objects has to leave `items` empty.
    if (!row.items.empty()) {
      EXPECT_EQ(row.op, Operation::kWriteNamespaced);
    }
    if (row.filters_by_grants) {
      EXPECT_EQ(row.op, Operation::kReadNamespaced);
      // The workspace is not in this list: a filtering row in a scoped version may still name one.
      EXPECT_TRUE(row.cluster.empty() && row.namespace_name.empty() && row.edge_unit.empty() && row.items.empty());
    }
  }
}

// The writes that hand out or change cluster-scoped state need the cluster
// held whole; a slip to a namespaced class would let a namespace-only
// tenant through.
TEST(MethodClassTest, ClusterScopedWritesAndJoinCredentials) {
  // Some of these operations can come only from a declared option. "DownloadCert" starts with a
  // reading prefix, so its name alone would make it a read, and no name leads to kListClusterWide.
  // Dropping the option on such a method therefore fails here.
  const struct {
    std::string_view method;
    Operation op;
  } rows[] = {
      {"/vorn.io.api.core.v1alpha1.Nodes/CordonNode", Operation::kWriteClusterScoped},
      {"/vorn.io.api.core.v1alpha2.Nodes/DeleteNode", Operation::kWriteClusterScoped},
      {"/vorn.io.api.core.v1alpha1.NodeGroups/BatchDeleteNodeGroups", Operation::kWriteClusterScoped},
      {"/vorn.io.api.core.v1beta1.EdgeUnits/CreateEdgeUnit", Operation::kWriteClusterScoped},
      {"/vorn.io.api.core.v1beta2.EdgeUnits/DeleteEdgeUnit", Operation::kWriteClusterScoped},
      {"/vorn.io.api.batch.v1alpha1.BatchNodes/DownloadCert", Operation::kWriteClusterScoped},
      {"/vorn.io.api.batch.v1alpha2.BatchNodes/JoinHelp", Operation::kWriteClusterScoped},
      {"/vorn.io.api.batch.v1alpha1.SingleJoinConfigs/JoinHelp", Operation::kWriteClusterScoped},
      {"/vorn.io.api.batch.v1alpha1.NodeUpgradeJobs/Create", Operation::kWriteClusterScoped},
      {"/vorn.io.api.batch.v1alpha1.ImagePrePullJobs/BatchDelete", Operation::kWriteClusterScoped},
      {"/vorn.io.api.core.v1alpha1.ConfigMaps/ListClusterConfigMaps", Operation::kListClusterWide},
      {"/vorn.io.api.core.v1alpha2.Rules/ListAllMsgRules", Operation::kListClusterWide},
      {"/vorn.io.api.core.v1beta2.Devices/ListClusterDevices", Operation::kListClusterWide},
      {"/vorn.io.api.batch.v1alpha1.EdgeApp/ListClusterEdgeApplications", Operation::kListClusterWide},
  };
  for (const auto& [method, op] : rows) {
    const MethodClass* row = ClassOf(method);
    // A renamed or removed method stops the test here, before the null row is read.
    ASSERT_NE(row, nullptr) << method;
    EXPECT_EQ(row->op, op) << method;
  }
}

}  // namespace
}  // namespace vorn::portune::authorization::methodclass
