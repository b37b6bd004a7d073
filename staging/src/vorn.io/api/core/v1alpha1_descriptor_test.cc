// What clients and peers see of the core v1alpha1 message files: packages,
// syntax, imports, type order (it fixes descriptor indexes) and every field's
// number, name, JSON name, kind and presence.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "core/v1alpha1/apprequest.pb.h"
#include "core/v1alpha1/internalresourcerequest.pb.h"
#include "core/v1alpha1/nodegroup.pb.h"
#include "google/protobuf/descriptor.h"

namespace vorn::api::core {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
namespace v1 = ::vorn::io::api::core::v1alpha1;

// Pins the public shape of nine proto files by comparing their linked descriptors with
// hand-written tables of strings. Fields renders a message's fields and Enum an enum's values as
// text, so a mismatch shows the whole expected and actual line. The first test goes from each file
// to its package, syntax, imports and ordered type names; the second looks messages up by name and
// compares their fields; the last checks enum lookup and descriptor indexes. All of it reads the
// generated pool and changes nothing there.
const char kPackage[] = "vorn.io.api.core.v1alpha1";

// "number name json type" per field in declaration order; the type is the
// scalar's name or the type's full name, "[]" marks a list, "map<k,v>" a map
// and "?" a proto2 field with presence.
std::string Fields(const Descriptor* m) {
  // Tries message, then enum, then scalar, since message_type and enum_type give null for other
  // kinds. Messages and enums show their full name, so moving a type to another package changes
  // the table; a scalar shows its keyword, such as int32.
  auto type_of = [](const FieldDescriptor* f) -> std::string {
    if (f->message_type() != nullptr) return f->message_type()->full_name();
    if (f->enum_type() != nullptr) return f->enum_type()->full_name();
    return f->type_name();
  };
  std::vector<std::string> out;
  for (int i = 0; i < m->field_count(); ++i) {
    const FieldDescriptor* f = m->field(i);
    std::string type;
    // The map test has to come before the list test: a map field is stored as a repeated field of
    // a generated entry message and would otherwise read as `...MatchLabelsEntry[]` instead of
    // `map<string,string>`. The entry's two fields supply the key and value types.
    if (f->is_map()) {
      type = absl::StrCat("map<", type_of(f->message_type()->map_key()), ",", type_of(f->message_type()->map_value()),
                          ">");
    } else {
      type = type_of(f) + (f->is_repeated() ? "[]" : "");
      // A singular message field has presence in both syntaxes, so marking it would tell nothing.
      // The mark separates proto2 scalars, such as `bool?` for immutable in Secret, from plain
      // proto3 ones; lists have no presence and stay unmarked.
      if (f->has_presence() && f->message_type() == nullptr) type += "?";
    }
    // For example, field page_size with number 4 becomes `4 page_size pageSize int32`. Keeping
    // both names reveals a renamed field even where its number and binary form stay the same.
    out.push_back(absl::StrCat(f->number(), " ", f->name(), " ", f->json_name(), " ", type));
  }
  // Secret yields the numbers 1, 5, 2, 4, 3. Reordering fields in the proto file therefore breaks
  // the comparison even when each keeps its number.
  return absl::StrJoin(out, "; ");
}

// Renders an enum under its short name, as in
// `Role{NODE_ROLE_UNSPECIFIED=0,CONTROL_PLANE=1,WORKER=2}`. Values come in declaration order with
// their numbers, so renaming, renumbering or reordering them changes the string.
std::string Enum(const EnumDescriptor* e) {
  std::vector<std::string> values;
  for (int j = 0; j < e->value_count(); ++j) values.push_back(absl::StrCat(e->value(j)->name(), "=", e->value(j)->number()));
  return e->name() + "{" + absl::StrJoin(values, ",") + "}";
}

TEST(CoreV1alpha1Files, SyntaxImportsAndTypeOrder) {
  struct Want {
    std::string file;
    bool proto2;
    std::vector<std::string> imports;
    std::string enums;     // top-level enums in file order
    std::string messages;  // top-level messages in file order
    // For each message the map entries come first and its enums after them, whatever their order
    // in the proto file, because the loop below reads the two kinds separately.
    std::vector<std::string> nested;  // Message.Nested, map entries and enums, in file order
  };
  const std::vector<std::string> meta_page = {"common/v1alpha1/objectmeta.proto", "common/v1alpha1/page.proto"};
  // Starts from the two common imports and gets the validate file appended, so the expected order
  // is objectmeta, page, validate. Order matters, as the import vectors are compared whole.
  std::vector<std::string> rule_imports = meta_page;
  const std::string sensitive = "vorn.io/api/validate/sensitive.proto";
  rule_imports.push_back("vorn.io/api/validate/validate.proto");
  // Names must stand at the same place as in the proto file: a message inserted in the middle
  // shifts the descriptor index of each later one, so a new name does not simply go at the end of
  // the string. configs.proto is the one proto2 row, which is why its scalars show presence in the
  // field tables.
  const std::vector<Want> wants = {
      {"core/v1alpha1/apprequest.proto", false,
       {"quarn.io/api/types/page.proto", "vorn.io/api/validate/validate.proto", "core/v1alpha1/deployment.proto",
        "core/v1alpha1/configs.proto"},
       "",
       "Workload GetWorkloadJSONRequest CreateDeploymentRequest UpdateDeploymentRequest ListDeploymentsResponse "
       "CreateSecretRequest UpdateSecretRequest CreateConfigMapRequest UpdateConfigMapRequest",
       {}},
      {"core/v1alpha1/configs.proto", true, {"quarn.io/api/types/objectmeta.proto", sensitive}, "", "Secret ConfigMap",
       {"Secret.DataEntry", "Secret.StringDataEntry", "ConfigMap.DataEntry", "ConfigMap.BinaryDataEntry"}},
      {"core/v1alpha1/nodegroup.proto", false, meta_page, "",
       "ListNodeGroupRequest ListNodeGroupResponse GetNodeGroupRequest CreateNodeGroupRequest UpdateNodeGroupRequest "
       "NodeGroup NodeGroupSpec NodeGroupStatus NodeStatus ListFilterNodesByNodeGroupRequest",
       {"NodeGroupSpec.MatchLabelsEntry",
        "ListFilterNodesByNodeGroupRequest.NodePhase{NODE_PHASE_UNSPECIFIED=0,Ready=1,Not_Ready=2,Unknown=3}",
        "ListFilterNodesByNodeGroupRequest.Role{NODE_ROLE_UNSPECIFIED=0,CONTROL_PLANE=1,WORKER=2}"}},
      {"core/v1alpha1/node.proto", false, {}, "",
       "CordonNodeRequest DeleteNodeRequest GetFirstControlPlaneNodeIPRequest GetFirstControlPlaneNodeIPResponse", {}},
      {"core/v1alpha1/rule.proto", false, rule_imports, "",
       "ListRuleRequest ListRuleResponse GetRuleRequest CreateRuleRequest DeleteRuleRequest Rule RuleSpec",
       {"RuleSpec.SourceResourceEntry", "RuleSpec.TargetResourceEntry"}},
      {"core/v1alpha1/ruleendpoint.proto", false, meta_page, "",
       "ListRuleEndpointRequest ListRuleEndpointResponse GetRuleEndpointRequest CreateRuleEndpointRequest "
       "DeleteRuleEndpointRequest RuleEndpoint RuleEndpointSpec",
       {"RuleEndpointSpec.PropertiesEntry"}},
      {"core/v1alpha1/workspaces.proto", false, {}, "",
       "WorkspacesClusterListRequest WorkspacesClusterListResponse ClusterInfo WorkspacesNamespaceListRequest "
       "WorkspacesNamespaceListResponse WorkspaceInfo ListWorkspacesResponse",
       {}},
      {"core/v1alpha1/customresource.proto", false, {}, "", "GetGVRRequest GetGVRResponse", {}},
      {"core/v1alpha1/internalresourcerequest.proto", false, {sensitive},
       "WorkloadKind{deployments=0,statefulsets=1,daemonsets=2,jobs=3,cronjobs=4,pods=5,replicasets=6,secrets=7,"
       "configmaps=8}",
       "CreateWorkloadByJSONRequest UpdateWorkloadByJSONRequest GetWorkloadByJSONRequest", {}},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.file);
    // The lookup key is the import path the file was registered under. Only files linked into the
    // test binary are found, and the headers included here belong to three of the nine, so the
    // build has to bring in the others as well.
    const FileDescriptor* f = DescriptorPool::generated_pool()->FindFileByName(w.file);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->package(), kPackage);
    EXPECT_EQ(f->syntax(), w.proto2 ? FileDescriptor::SYNTAX_PROTO2 : FileDescriptor::SYNTAX_PROTO3);
    EXPECT_EQ(f->service_count(), 0);
    std::vector<std::string> imports;
    for (int i = 0; i < f->dependency_count(); ++i) imports.push_back(f->dependency(i)->name());
    EXPECT_EQ(imports, w.imports);
    std::vector<std::string> enums, messages, nested;
    for (int i = 0; i < f->enum_type_count(); ++i) enums.push_back(Enum(f->enum_type(i)));
    for (int i = 0; i < f->message_type_count(); ++i) {
      const Descriptor* m = f->message_type(i);
      messages.push_back(m->name());
      for (int j = 0; j < m->nested_type_count(); ++j) {
        // A map field makes protobuf generate a nested `...Entry` message with the map_entry
        // option set. No other nested message is accepted, so a hand-written one fails here even
        // if it is added to the table.
        EXPECT_TRUE(m->nested_type(j)->options().map_entry()) << m->nested_type(j)->full_name();
        nested.push_back(m->name() + "." + m->nested_type(j)->name());
      }
      for (int j = 0; j < m->enum_type_count(); ++j) nested.push_back(m->name() + "." + Enum(m->enum_type(j)));
    }
    // Joining an empty vector yields an empty string, which matches the rows that declare no
    // top-level enums.
    EXPECT_EQ(absl::StrJoin(enums, " "), w.enums);
    EXPECT_EQ(absl::StrJoin(messages, " "), w.messages);
    EXPECT_EQ(nested, w.nested);
  }
}

// Compares in one direction, from table to schema, so a message without a row here goes unnoticed
// by this test. The type lists in the test above catch it; a new message needs an entry in both.
TEST(CoreV1alpha1Files, FieldTables) {
  // Two ObjectMeta and two Pagination types are in use: these are the common ones, while Secret,
  // ConfigMap and ListDeploymentsResponse refer to those of quarn.io.api.types. Full names in the
  // tables keep them apart.
  const std::string meta = "vorn.io.api.common.v1alpha1.ObjectMeta";
  const std::string page = "vorn.io.api.common.v1alpha1.Pagination";
  const std::string deployment = "vorn.io.api.core.v1alpha1.Deployment";
  // Fields 1 to 3 as several requests share them. Rows use the string whole, as GetRuleRequest
  // does, or append text that starts with `; 4`, so it must not end in a separator.
  const std::string ns = "1 cluster cluster string; 2 namespace namespace string; 3 name name string";
  // The paged form of the rule and rule endpoint list requests. ListNodeGroupRequest has no
  // namespace, so its page_size is number 4 and not 5, and it needs a row of its own.
  const std::string list = "1 cluster cluster string; 2 namespace namespace string; 3 name name string; "
                           "4 page page int32; 5 page_size pageSize int32";
  // Keyed by message name without the package. The map sorts its keys, so messages are checked in
  // key order and not as listed, and of two rows with the same name only one would be kept.
  // Numbers need not be contiguous: GetWorkloadJSONRequest goes from 3 to 5.
  const std::map<std::string, std::string> wants = {
      // apprequest
      {"Workload", "1 deployment deployment " + deployment},
      {"GetWorkloadJSONRequest",
       "1 name name string; 2 cluster cluster string; 3 namespace namespace string; 5 stable stable bool"},
      {"CreateDeploymentRequest",
       "1 cluster cluster string; 2 namespace namespace string; 3 deployment deployment " + deployment},
      {"UpdateDeploymentRequest", ns + "; 4 deployment deployment " + deployment},
      {"ListDeploymentsResponse",
       "1 items items " + deployment + "; 2 pagination pagination quarn.io.api.types.Pagination"},
      {"CreateSecretRequest",
       "1 cluster cluster string; 2 namespace namespace string; 3 secret secret vorn.io.api.core.v1alpha1.Secret"},
      {"UpdateSecretRequest", ns + "; 4 secret secret vorn.io.api.core.v1alpha1.Secret"},
      {"CreateConfigMapRequest", "1 cluster cluster string; 2 namespace namespace string; "
                                 "3 configMap configMap vorn.io.api.core.v1alpha1.ConfigMap"},
      {"UpdateConfigMapRequest", ns + "; 4 configMap configMap vorn.io.api.core.v1alpha1.ConfigMap"},
      // configs: declaration order differs from number order
      {"Secret", "1 metadata metadata quarn.io.api.types.ObjectMeta; 5 immutable immutable bool?; "
                 "2 data data map<string,bytes>; 4 stringData stringData map<string,string>; 3 type type string?"},
      {"ConfigMap", "1 metadata metadata quarn.io.api.types.ObjectMeta; 4 immutable immutable bool?; "
                    "2 data data map<string,string>; 3 binaryData binaryData map<string,bytes>"},
      // nodegroup
      {"ListNodeGroupRequest",
       "1 cluster cluster string; 2 name name string; 3 page page int32; 4 page_size pageSize int32"},
      {"ListNodeGroupResponse",
       "1 items items vorn.io.api.core.v1alpha1.NodeGroup[]; 2 pagination pagination " + page},
      {"GetNodeGroupRequest", "1 cluster cluster string; 2 name name string"},
      {"CreateNodeGroupRequest", "1 cluster cluster string; 2 metadata metadata " + meta +
                                     "; 3 spec spec vorn.io.api.core.v1alpha1.NodeGroupSpec"},
      {"UpdateNodeGroupRequest", "1 cluster cluster string; 2 name name string; 3 metadata metadata " + meta +
                                     "; 4 spec spec vorn.io.api.core.v1alpha1.NodeGroupSpec"},
      {"NodeGroup", "1 apiVersion apiVersion string; 2 kind kind string; 3 metadata metadata " + meta +
                        "; 4 spec spec vorn.io.api.core.v1alpha1.NodeGroupSpec; "
                        "5 status status vorn.io.api.core.v1alpha1.NodeGroupStatus"},
      {"NodeGroupSpec", "1 nodes nodes string[]; 2 matchLabels matchLabels map<string,string>"},
      {"NodeGroupStatus", "1 nodeStatuses nodeStatuses vorn.io.api.core.v1alpha1.NodeStatus[]"},
      {"NodeStatus", "1 nodeName nodeName string; 2 readyStatus readyStatus string; "
                     "3 selectionStatus selectionStatus string; 4 selectionStatusReason selectionStatusReason string"},
      {"ListFilterNodesByNodeGroupRequest",
       "1 cluster cluster string; 2 page page int32; 3 page_size pageSize int32; "
       "4 phase phase vorn.io.api.core.v1alpha1.ListFilterNodesByNodeGroupRequest.NodePhase[]; "
       "5 node_ip nodeIp string; 6 sort_by sortBy vorn.io.api.common.v1alpha1.SortBy; "
       "7 sort_dir sortDir vorn.io.api.common.v1alpha1.SortDir; 8 name name string; "
       "9 label_selector labelSelector string; 10 field_selector fieldSelector string; "
       "11 role role vorn.io.api.core.v1alpha1.ListFilterNodesByNodeGroupRequest.Role; "
       "12 fuzzy_name fuzzyName string; 13 exclude_metrics excludeMetrics bool; "
       "14 node_group_name nodeGroupName string"},
      // node
      {"CordonNodeRequest", "1 cluster cluster string; 2 name name string"},
      {"DeleteNodeRequest", "1 cluster cluster string; 2 name name string"},
      {"GetFirstControlPlaneNodeIPRequest", "1 cluster cluster string"},
      {"GetFirstControlPlaneNodeIPResponse", "1 ip ip string"},
      // rule
      {"ListRuleRequest", list},
      {"ListRuleResponse", "1 items items vorn.io.api.core.v1alpha1.Rule[]; 2 pagination pagination " + page},
      {"GetRuleRequest", ns},
      {"DeleteRuleRequest", ns},
      {"CreateRuleRequest", "1 cluster cluster string; 2 namespace namespace string; 3 metadata metadata " + meta +
                                "; 4 spec spec vorn.io.api.core.v1alpha1.RuleSpec"},
      {"Rule", "1 apiVersion apiVersion string; 2 kind kind string; 3 metadata metadata " + meta +
                   "; 4 spec spec vorn.io.api.core.v1alpha1.RuleSpec"},
      {"RuleSpec", "1 source source string; 2 sourceResource sourceResource map<string,string>; "
                   "3 target target string; 4 targetResource targetResource map<string,string>"},
      // ruleendpoint
      {"ListRuleEndpointRequest", list},
      {"ListRuleEndpointResponse",
       "1 items items vorn.io.api.core.v1alpha1.RuleEndpoint[]; 2 pagination pagination " + page},
      {"GetRuleEndpointRequest", ns},
      {"DeleteRuleEndpointRequest", ns},
      {"CreateRuleEndpointRequest", "1 cluster cluster string; 2 namespace namespace string; 3 metadata metadata " +
                                        meta + "; 4 spec spec vorn.io.api.core.v1alpha1.RuleEndpointSpec"},
      {"RuleEndpoint", "1 apiVersion apiVersion string; 2 kind kind string; 3 metadata metadata " + meta +
                           "; 4 spec spec vorn.io.api.core.v1alpha1.RuleEndpointSpec"},
      {"RuleEndpointSpec", "1 ruleEndpointType ruleEndpointType string; 2 properties properties map<string,string>"},
      // workspaces
      {"WorkspacesClusterListRequest", "1 workspaceId workspaceId int32"},
      {"WorkspacesClusterListResponse", "1 clusterInfos clusterInfos vorn.io.api.core.v1alpha1.ClusterInfo[]"},
      {"ClusterInfo", "1 name name string; 2 edgeUnitInstalled edgeUnitInstalled bool"},
      {"WorkspacesNamespaceListRequest", "1 cluster cluster string; 2 workspaceId workspaceId int32"},
      {"WorkspacesNamespaceListResponse", "1 namespaces namespaces string[]"},
      {"WorkspaceInfo", "1 id id int32; 2 alias alias string"},
      {"ListWorkspacesResponse", "1 items items vorn.io.api.core.v1alpha1.WorkspaceInfo[]"},
      // customresource: `version` is a list under a singular name
      {"GetGVRRequest", "1 cluster cluster string; 2 name name string"},
      {"GetGVRResponse", "1 group group string; 2 version version string[]; 3 resource resource string"},
      // internalresourcerequest: `data` is 4 in the create request, 5 in the update
      {"CreateWorkloadByJSONRequest", "1 cluster cluster string; 2 namespace namespace string; "
                                      "3 kind kind vorn.io.api.core.v1alpha1.WorkloadKind; 4 data data string"},
      {"UpdateWorkloadByJSONRequest", "1 cluster cluster string; 2 namespace namespace string; "
                                      "3 kind kind vorn.io.api.core.v1alpha1.WorkloadKind; 4 name name string; "
                                      "5 data data string"},
      {"GetWorkloadByJSONRequest", "1 cluster cluster string; 2 namespace namespace string; "
                                   "3 kind kind vorn.io.api.core.v1alpha1.WorkloadKind; 4 name name string; "
                                   "5 stable stable bool"},
  };
  for (const auto& [name, fields] : wants) {
    const Descriptor* m = DescriptorPool::generated_pool()->FindMessageTypeByName(absl::StrCat(kPackage, ".", name));
    // A missing message ends the test, since Fields would read through the null pointer. A
    // differing row only records a failure, so the remaining messages are still compared.
    ASSERT_NE(m, nullptr) << name;
    EXPECT_EQ(Fields(m), fields) << name;
  }
}

TEST(CoreV1alpha1Files, EnumsByNameAndNumber) {
  const EnumDescriptor* kind = v1::WorkloadKind_descriptor();
  // Lookup by name is exact: `Deployments` with a capital and the singular `deployment` both give
  // null. Number 9 is the first one past configmaps, the last value.
  EXPECT_EQ(kind->FindValueByName("configmaps")->number(), 8);
  EXPECT_EQ(kind->FindValueByName("Deployments"), nullptr);
  EXPECT_EQ(kind->FindValueByName("deployment"), nullptr);
  EXPECT_EQ(kind->FindValueByNumber(9), nullptr);
  EXPECT_EQ(v1::WorkloadKind_Name(v1::secrets), "secrets");
  // A request's unset kind reads as deployments.
  EXPECT_EQ(v1::CreateWorkloadByJSONRequest().kind(), v1::deployments);

  const EnumDescriptor* role = v1::ListFilterNodesByNodeGroupRequest::Role_descriptor();
  EXPECT_EQ(role->full_name(), "vorn.io.api.core.v1alpha1.ListFilterNodesByNodeGroupRequest.Role");
  // An enum's index counts from zero within its parent, so Role is 1 because NodePhase is declared
  // before it.
  EXPECT_EQ(role->index(), 1);
  EXPECT_EQ(v1::ListFilterNodesByNodeGroupRequest::NodePhase_descriptor()->index(), 0);
  // ListFilterNodesByNodeGroupRequest is the tenth message of nodegroup.proto, hence index 9; a
  // message added before it would shift this number.
  EXPECT_EQ(v1::ListFilterNodesByNodeGroupRequest::NodePhase_descriptor()->containing_type()->index(), 9);
}

}  // namespace
}  // namespace vorn::api::core
