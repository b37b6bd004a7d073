// What clients and peers see of the workspace-scoped core API files: file
// names, packages, imports, type order (it fixes descriptor indexes), field
// numbers, types and JSON names, and the wire sameness of the requests that
// mirror container-management requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "core/v1alpha2/cloudshell/cloudshell.pb.h"
#include "core/v1alpha2/config/config.pb.h"
#include "core/v1alpha2/configmap/configmap.pb.h"
#include "core/v1alpha2/customresource/customresource.pb.h"
#include "core/v1alpha2/deployment/apprequest.pb.h"
#include "core/v1alpha2/event/event.pb.h"
#include "core/v1alpha2/extends/extends.pb.h"
#include "core/v1alpha2/internalresource/internalresource.pb.h"
#include "core/v1alpha2/node/node.pb.h"
#include "core/v1alpha2/nodegroup/nodegroup.pb.h"
#include "core/v1alpha2/pod/pod.pb.h"
#include "core/v1alpha2/rule/rule.pb.h"
#include "core/v1alpha2/ruleendpoint/ruleendpoint.pb.h"
#include "core/v1alpha2/secret/secret.pb.h"
#include "core/v1alpha2/service/service.pb.h"
#include "core/v1alpha2/workspace/workspaces.pb.h"
#include "google/protobuf/descriptor.h"
#include "quarn.io/api/cloudshell/v1alpha1/cloudshell.pb.h"
#include "quarn.io/api/core/v1alpha1/pod.pb.h"

namespace vorn::api::core {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// Looks up compiled schemas in protobuf's generated descriptor pool, renders them as short strings
// and compares those with tables written by hand. File fetches a file descriptor, or null for an
// unknown path; Enums and Fields turn descriptors into text, and Fields relies on TypeOf for each
// field's type. The table tests go from whole files to nested types to single fields, then check
// workspaceId across the request messages. The last test leaves descriptors and passes serialized
// bytes between the two API families. A schema change that alters a rendered string must be
// matched in the tables.
const FileDescriptor* File(const std::string& name) {
  return DescriptorPool::generated_pool()->FindFileByName(name);
}

// Renders values in declaration order with their numbers, so renaming, renumbering or moving a
// value changes the text. An enum comes out as
// EventType{EVENT_TYPE_UNSPECIFIED=0,Normal=1,Warning=2}, several are separated by a space, and an
// empty list gives an empty string.
std::string Enums(const std::vector<const EnumDescriptor*>& enums) {
  std::vector<std::string> out;
  for (const EnumDescriptor* e : enums) {
    std::vector<std::string> values;
    for (int i = 0; i < e->value_count(); ++i) {
      values.push_back(absl::StrCat(e->value(i)->name(), "=", e->value(i)->number()));
    }
    out.push_back(absl::StrCat(e->name(), "{", absl::StrJoin(values, ","), "}"));
  }
  return absl::StrJoin(out, " ");
}

// Field type as a reader of the tables writes it: the scalar type, or the
// message or enum name relative to the file's package; "*" for repeated.
std::string TypeOf(const FieldDescriptor* f) {
  // Strips the package of the file that declares the field, so Role in the node package reads as
  // "Role" and a nested enum keeps its outer message, as in "ListPodsRequest.Kind". Names from
  // other packages stay whole, which makes a type taken from the wrong package visible.
  auto relative = [f](const std::string& full) {
    const std::string& pkg = f->file()->package();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The added dot matters: without it the package ending in "node" would also match names in
    // "nodegroup", and cut them in the wrong place.
    return full.rfind(pkg + ".", 0) == 0 ? full.substr(pkg.size() + 1) : full;
  };
  // A map field is, in its descriptor, a repeated message of a generated entry type. It has to be
  // handled before the message branch, or sourceResource would read as a repeated
  // SourceResourceEntry instead of map<string,string>. The key and value are fields of that entry,
  // so the function calls itself for both.
  if (f->is_map()) {
    return absl::StrCat("map<", TypeOf(f->message_type()->map_key()), ",", TypeOf(f->message_type()->map_value()),
                        ">");
  }
  std::string t;
  if (f->type() == FieldDescriptor::TYPE_MESSAGE) {
    t = relative(f->message_type()->full_name());
  } else if (f->type() == FieldDescriptor::TYPE_ENUM) {
    t = relative(f->enum_type()->full_name());
  } else {
    // The declared type name is used and not the C++ type, so that int32 and sint32, which share a
    // C++ type but differ on the wire, do not look alike.
    t = f->type_name();
  }
  return f->is_repeated() ? "*" + t : t;
}

// "number name[/jsonName]:type" per field, in declaration order.
std::string Fields(const Descriptor* d) {
  std::vector<std::string> out;
  // The index follows the order in the schema source, not the field numbers. That is how
  // config.Secret shows field 5 between fields 1 and 2.
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    std::string s = absl::StrCat(f->number(), " ", f->name());
    // The JSON name appears only where it differs: page_size gives "page_size/pageSize", while
    // workspaceId is already in lowerCamelCase and gives one name.
    if (f->json_name() != f->name()) absl::StrAppend(&s, "/", f->json_name());
    absl::StrAppend(&s, ":", TypeOf(f));
    out.push_back(s);
  }
  return absl::StrJoin(out, ", ");
}

TEST(CoreV1alpha2Files, PackagesImportsAndTypeOrder) {
  // One row per schema file. The directory doubles as the last part of the package name, while the
  // file name may differ from it, as in deployment/apprequest.proto.
  struct Want {
    std::string dir, file;
    std::string syntax;
    std::vector<std::string> imports;
    std::string enums;     // top-level, name{value=number,...}
    std::string messages;  // top-level, in file order
  };
  // The paths are as the schema files import them, so they are compared as text with the names of
  // the dependencies.
  const std::string page = "quarn.io/api/types/page.proto";
  const std::string sensitive = "vorn.io/api/validate/sensitive.proto";
  const std::vector<std::string> common_imports = {"common/v1alpha1/page.proto", "common/v1alpha1/objectmeta.proto"};
  // The two rule packages import validate.proto on top of the common pair, and it comes last
  // because the import order is compared too.
  const std::vector<std::string> rule_imports = {"common/v1alpha1/page.proto", "common/v1alpha1/objectmeta.proto",
                                                 "vorn.io/api/validate/validate.proto"};
  // Order counts in each column, for imports, enums and messages alike, so a new message must be
  // entered at its place in the file. The config file is the one proto2 file, and its Secret and
  // ConfigMap are shared through the imports of the secret and configmap files. WorkloadKind is
  // the one top-level enum whose zero is a real value, deployments, so there a missing kind cannot
  // be told from an explicit one.
  const std::vector<Want> wants = {
      {"cloudshell", "cloudshell.proto", "proto3",
       {"quarn.io/api/types/objectmeta.proto", "quarn.io/api/cloudshell/v1alpha1/cloudshell.proto", sensitive},
       "CloudShellType{CLOUD_SHELL_TYPE_UNSPECIFIED=0,bash=1,exec=2,logs=3,upload=4,download=5}",
       "CloudShell CloudShellSpec LocalSecretReference CloudShellStatus CreateCloudShellRequest GetCloudShellRequest "
       "DeleteCloudShellRequest"},
      {"config", "config.proto", "proto2", {"quarn.io/api/types/objectmeta.proto", sensitive}, "", "Secret ConfigMap"},
      {"configmap", "configmap.proto", "proto3", {page, "core/v1alpha2/config/config.proto"}, "",
       "ListClusterConfigMapsRequest ListConfigMapsRequest GetConfigMapRequest CreateConfigMapRequest "
       "UpdateConfigMapRequest DeleteConfigMapRequest"},
      {"customresource", "customresource.proto", "proto3", {page}, "",
       "GetGVRRequest CreateCustomResourceRequest UpdateCustomResourceRequest GetCustomResourceJSONRequest "
       "GetGVRResponse"},
      {"deployment", "apprequest.proto", "proto3",
       {"core/v1alpha2/deployment/deployment.proto", page, "quarn.io/api/types/objectmeta.proto"}, "",
       "Workload GetWorkloadJSONRequest CreateDeploymentRequest UpdateDeploymentRequest ListDeploymentsResponse "
       "ListDeploymentsRequest ListClusterDeploymentsRequest GetWorkloadRequest DeleteDeploymentRequest "
       "PauseDeploymentRequest ResumeDeploymentRequest RestartDeploymentRequest StartDeploymentRequest "
       "StopDeploymentRequest RollbackDeploymentRequest ListReplicaSetsRequest"},
      {"event", "event.proto", "proto3", {page}, "EventType{EVENT_TYPE_UNSPECIFIED=0,Normal=1,Warning=2}",
       "ListEventsRequest"},
      {"extends", "extends.proto", "proto3", {page}, "",
       "ListHelmReposRequest BatchQueryRangeRequestParam PublicMetricRangeRequest ListGPUSettingRequest"},
      {"internalresource", "internalresource.proto", "proto3", {sensitive},
       "WorkloadKind{deployments=0,statefulsets=1,daemonsets=2,jobs=3,cronjobs=4,pods=5,replicasets=6,secrets=7,"
       "configmaps=8}",
       "CreateWorkloadByJSONRequest UpdateWorkloadByJSONRequest GetWorkloadByJSONRequest"},
      {"node", "node.proto", "proto3", {page},
       "NodePhase{NODE_PHASE_UNSPECIFIED=0,Ready=1,Not_Ready=2,Unknown=3} "
       "Role{NODE_ROLE_UNSPECIFIED=0,CONTROL_PLANE=1,WORKER=2}",
       "CordonNodeRequest DeleteNodeRequest GetFirstControlPlaneNodeIPRequest GetFirstControlPlaneNodeIPResponse "
       "ListNodesRequest GetNodeRequest UpdateNodeRequest GetNodeJSONRequest"},
      {"nodegroup", "nodegroup.proto", "proto3", common_imports, "",
       "ListNodeGroupRequest ListNodeGroupResponse GetNodeGroupRequest CreateNodeGroupRequest UpdateNodeGroupRequest "
       "NodeGroup NodeGroupSpec NodeGroupStatus NodeStatus ListFilterNodesByNodeGroupRequest"},
      {"pod", "pod.proto", "proto3", {page},
       "FilterPodStatus{FILTER_POD_STATUS_UNSPECIFIED=0,FILTER_POD_STATUS_RUNNING=1,FILTER_POD_STATUS_ERROR=2,"
       "FILTER_POD_STATUS_COMPLETED=3,FILTER_POD_STATUS_WAITING=4}",
       "ListPodsRequest GetPodRequest DeletePodRequest"},
      {"rule", "rule.proto", "proto3", rule_imports, "",
       "ListRuleRequest ListRuleResponse GetRuleRequest CreateRuleRequest DeleteRuleRequest Rule RuleSpec"},
      {"ruleendpoint", "ruleendpoint.proto", "proto3", rule_imports, "",
       "ListRuleEndpointRequest ListRuleEndpointResponse GetRuleEndpointRequest CreateRuleEndpointRequest "
       "DeleteRuleEndpointRequest RuleEndpoint RuleEndpointSpec"},
      {"secret", "secret.proto", "proto3", {page, "core/v1alpha2/config/config.proto"}, "",
       "CreateSecretRequest UpdateSecretRequest DeleteSecretRequest GetSecretRequest ListClusterSecretsRequest "
       "ListSecretsRequest"},
      {"service", "service.proto", "proto3", {page},
       "ServiceType{SERVICE_TYPE_UNSPECIFIED=0,ClusterIP=1,NodePort=2,LoadBalancer=3,ExternalName=4}",
       "ListClusterServicesRequest ListServicesRequest GetServiceRequest GetServiceJSONRequest CreateServiceRequest "
       "UpdateServiceRequest PatchServiceRequest DeleteServiceRequest"},
      {"workspace", "workspaces.proto", "proto3", {}, "",
       "WorkspacesClusterListRequest WorkspacesClusterListResponse ClusterInfo WorkspacesNamespaceListRequest "
       "WorkspacesNamespaceListResponse WorkspaceInfo ListWorkspacesResponse"},
  };
  for (const Want& w : wants) {
    const std::string path = "core/v1alpha2/" + w.dir + "/" + w.file;
    // Names the schema path in each failure message, since all rows run through the same lines
    // below.
    SCOPED_TRACE(path);
    const FileDescriptor* f = File(path);
    // A missing file ends the whole test here, before the pointer is used, so later rows are not
    // checked until this one is found.
    ASSERT_NE(f, nullptr);
    // The package is derived from the directory: "rule" must give vorn.io.api.core.v1alpha2.rule.
    EXPECT_EQ(f->package(), "vorn.io.api.core.v1alpha2." + w.dir);
    EXPECT_EQ(FileDescriptor::SyntaxName(f->syntax()), w.syntax);
    std::vector<std::string> imports;
    // Dependencies are listed in the order of the import statements, so swapping two imports fails
    // the comparison.
    for (int i = 0; i < f->dependency_count(); ++i) imports.push_back(f->dependency(i)->name());
    EXPECT_EQ(imports, w.imports);
    std::vector<const EnumDescriptor*> enums;
    for (int i = 0; i < f->enum_type_count(); ++i) enums.push_back(f->enum_type(i));
    // Only enums at file level are gathered here. Those declared inside a message belong to the
    // next test.
    EXPECT_EQ(Enums(enums), w.enums);
    std::vector<std::string> messages;
    for (int i = 0; i < f->message_type_count(); ++i) messages.push_back(f->message_type(i)->name());
    // Joining the names makes one comparison cover the count, the names and the order. A message's
    // position is its index in the file descriptor, so one inserted in the middle shifts all that
    // follow.
    EXPECT_EQ(absl::StrJoin(messages, " "), w.messages);
    // These files define messages and enums only; a service added to one of them fails here.
    EXPECT_EQ(f->service_count(), 0);
  }
}

TEST(CoreV1alpha2Files, NestedEnumsAndMapEntries) {
  // One row per message that has nested types. Enums are given as text and map entries as bare
  // names.
  struct Want {
    std::string message;  // full name
    std::string enums;
    // For each map field the protobuf compiler generates a nested message named after the field in
    // CamelCase with "Entry" added, so matchLabels gives MatchLabelsEntry.
    std::vector<std::string> map_entries;
  };
  // The numbers hold only within their own message. In ListPodsRequest, Kind 4 is Service and 5 is
  // Job; in ListEventsRequest, 4 is Pod, 5 is Service and 7 is Job. Unknown is 1 in the pod Phase
  // but 3 in NodePhase. A Kind value must therefore not be passed from one request to another by
  // its number, nor may the lists be merged without changing what is on the wire.
  const std::vector<Want> wants = {
      {"vorn.io.api.core.v1alpha2.nodegroup.ListFilterNodesByNodeGroupRequest",
       "NodePhase{NODE_PHASE_UNSPECIFIED=0,Ready=1,Not_Ready=2,Unknown=3} "
       "Role{NODE_ROLE_UNSPECIFIED=0,CONTROL_PLANE=1,WORKER=2}",
       {}},
      {"vorn.io.api.core.v1alpha2.nodegroup.NodeGroupSpec", "", {"MatchLabelsEntry"}},
      {"vorn.io.api.core.v1alpha2.rule.RuleSpec", "", {"SourceResourceEntry", "TargetResourceEntry"}},
      {"vorn.io.api.core.v1alpha2.ruleendpoint.RuleEndpointSpec", "", {"PropertiesEntry"}},
      {"vorn.io.api.core.v1alpha2.config.Secret", "", {"DataEntry", "StringDataEntry"}},
      {"vorn.io.api.core.v1alpha2.config.ConfigMap", "", {"DataEntry", "BinaryDataEntry"}},
      {"vorn.io.api.core.v1alpha2.extends.ListHelmReposRequest", "", {"LabelsEntry", "AnnotationsEntry"}},
      {"vorn.io.api.core.v1alpha2.extends.PublicMetricRangeRequest", "", {"LabelsEntry"}},
      {"vorn.io.api.core.v1alpha2.deployment.ListReplicaSetsRequest", "Kind{KIND_UNSPECIFIED=0,Deployment=1}", {}},
      {"vorn.io.api.core.v1alpha2.service.ListServicesRequest",
       "Kind{KIND_UNSPECIFIED=0,Deployment=1,StatefulSet=2,DaemonSet=3}", {}},
      {"vorn.io.api.core.v1alpha2.pod.ListPodsRequest",
       "Kind{KIND_UNSPECIFIED=0,Deployment=1,StatefulSet=2,DaemonSet=3,Service=4,Job=5,CronJob=6,ReplicaSet=7,"
       "NetworkPolicy=8} Phase{PHASE_UNSPECIFIED=0,Unknown=1,Pending=2,Running=3,Succeeded=4,Failed=5}",
       {}},
      {"vorn.io.api.core.v1alpha2.event.ListEventsRequest",
       "Kind{KIND_UNSPECIFIED=0,Deployment=1,StatefulSet=2,DaemonSet=3,Pod=4,Service=5,Ingress=6,Job=7,CronJob=8,"
       "HorizontalPodAutoscaler=9,ReplicaSet=10,CronHPA=11,PersistentVolumeClaim=12,GroupVersionResource=13}",
       {}},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.message);
    // The lookup takes the full name with its package and returns null when no such message is
    // linked in, which the next line catches before the descriptor is used.
    const Descriptor* d = DescriptorPool::generated_pool()->FindMessageTypeByName(w.message);
    ASSERT_NE(d, nullptr);
    std::vector<const EnumDescriptor*> enums;
    for (int i = 0; i < d->enum_type_count(); ++i) enums.push_back(d->enum_type(i));
    EXPECT_EQ(Enums(enums), w.enums);
    std::vector<std::string> entries;
    for (int i = 0; i < d->nested_type_count(); ++i) {
      // Nested messages are allowed here only as generated map entries. A nested message declared
      // by hand fails this check even if its name is added to the table.
      EXPECT_TRUE(d->nested_type(i)->options().map_entry());
      entries.push_back(d->nested_type(i)->name());
    }
    // Entries come in the order of their map fields, so DataEntry precedes StringDataEntry in
    // Secret.
    EXPECT_EQ(entries, w.map_entries);
  }
}

// The field tables where a slip would go unnoticed by a caller of the same
// build: numbering gaps, workspaceId's number, declaration order against
// number order, types taken from the common or the container-management package.
TEST(CoreV1alpha2Files, FieldTables) {
  // Types from these two packages are written with their full name. Pagination, SortBy and SortDir
  // exist in both, and a node group message uses the common ones where a node message uses those
  // of the container-management API.
  const std::string c = "vorn.io.api.common.v1alpha1.";
  const std::string q = "quarn.io.api.types.";
  // Gaps in the numbers are part of what is fixed: GetWorkloadJSONRequest has no field 4,
  // ListClusterDeploymentsRequest goes from 5 to 8, and ListReplicaSetsRequest from 5 to 7.
  // GetPodRequest and DeletePodRequest jump from 3 to 15 for workspaceId. Repetition shows too:
  // phase is a list in the node group filter but a single value in ListNodesRequest, and items in
  // ListDeploymentsResponse is one Deployment. Renumbering to close a gap would change the wire
  // format for peers.
  const std::vector<std::pair<std::string, std::string>> wants = {
      {"nodegroup.ListNodeGroupRequest",
       "1 cluster:string, 2 name:string, 3 page:int32, 4 page_size/pageSize:int32, 5 workspaceId:int32"},
      {"nodegroup.ListNodeGroupResponse", "1 items:*NodeGroup, 2 pagination:" + c + "Pagination"},
      {"nodegroup.GetNodeGroupRequest", "1 cluster:string, 2 name:string, 3 workspaceId:int32"},
      {"nodegroup.CreateNodeGroupRequest",
       "1 cluster:string, 2 metadata:" + c + "ObjectMeta, 3 spec:NodeGroupSpec, 4 workspaceId:int32"},
      {"nodegroup.UpdateNodeGroupRequest",
       "1 cluster:string, 2 name:string, 3 metadata:" + c + "ObjectMeta, 4 spec:NodeGroupSpec, 5 workspaceId:int32"},
      {"nodegroup.NodeGroup", "1 apiVersion:string, 2 kind:string, 3 metadata:" + c +
                                  "ObjectMeta, 4 spec:NodeGroupSpec, 5 status:NodeGroupStatus"},
      {"nodegroup.NodeGroupSpec", "1 nodes:*string, 2 matchLabels:map<string,string>"},
      {"nodegroup.NodeGroupStatus", "1 nodeStatuses:*NodeStatus"},
      {"nodegroup.NodeStatus",
       "1 nodeName:string, 2 readyStatus:string, 3 selectionStatus:string, 4 selectionStatusReason:string"},
      {"nodegroup.ListFilterNodesByNodeGroupRequest",
       "1 cluster:string, 2 page:int32, 3 page_size/pageSize:int32, "
       "4 phase:*ListFilterNodesByNodeGroupRequest.NodePhase, 5 node_ip/nodeIp:string, 6 sort_by/sortBy:" +
           c + "SortBy, 7 sort_dir/sortDir:" + c +
           "SortDir, 8 name:string, 9 label_selector/labelSelector:string, 10 field_selector/fieldSelector:string, "
           "11 role:ListFilterNodesByNodeGroupRequest.Role, 12 fuzzy_name/fuzzyName:string, "
           "13 exclude_metrics/excludeMetrics:bool, 14 node_group_name/nodeGroupName:string, 15 workspaceId:int32"},
      {"node.ListNodesRequest",
       "1 cluster:string, 2 page:int32, 3 page_size/pageSize:int32, 4 phase:NodePhase, 5 node_ip/nodeIp:string, "
       "6 sort_by/sortBy:" + q + "SortBy, 7 sort_dir/sortDir:" + q +
           "SortDir, 8 name:string, 9 label_selector/labelSelector:string, 10 field_selector/fieldSelector:string, "
           "11 role:Role, 12 fuzzy_name/fuzzyName:string, 13 exclude_metrics/excludeMetrics:bool, 14 workspaceId:int32"},
      {"node.GetNodeRequest", "1 cluster:string, 2 name:string, 3 show_pods/showPods:bool, "
                              "4 exclude_metrics/excludeMetrics:bool, 5 workspaceId:int32"},
      {"node.UpdateNodeRequest", "1 cluster:string, 2 name:string, 3 data:string, 4 workspaceId:int32"},
      {"node.GetFirstControlPlaneNodeIPRequest", "1 cluster:string, 2 workspaceId:int32"},
      {"node.GetFirstControlPlaneNodeIPResponse", "1 ip:string"},
      {"rule.RuleSpec", "1 source:string, 2 sourceResource:map<string,string>, 3 target:string, "
                        "4 targetResource:map<string,string>"},
      {"rule.CreateRuleRequest", "1 cluster:string, 2 namespace:string, 3 metadata:" + c +
                                     "ObjectMeta, 4 spec:RuleSpec, 5 workspaceId:int32"},
      {"rule.ListRuleRequest", "1 cluster:string, 2 namespace:string, 3 name:string, 4 page:int32, "
                               "5 page_size/pageSize:int32, 6 workspaceId:int32"},
      {"ruleendpoint.RuleEndpointSpec", "1 ruleEndpointType:string, 2 properties:map<string,string>"},
      {"ruleendpoint.RuleEndpoint", "1 apiVersion:string, 2 kind:string, 3 metadata:" + c +
                                        "ObjectMeta, 4 spec:RuleEndpointSpec"},
      {"deployment.Workload", "1 deployment:Deployment"},
      {"deployment.GetWorkloadJSONRequest",
       "1 name:string, 2 cluster:string, 3 namespace:string, 5 stable:bool, 6 workspaceId:int32"},
      {"deployment.ListDeploymentsResponse", "1 items:Deployment, 2 pagination:" + q + "Pagination"},
      {"deployment.ListDeploymentsRequest",
       "1 cluster:string, 2 namespace:string, 3 page:int32, 4 page_size/pageSize:int32, 5 name:string, 6 phase:" + q +
           "WorkloadState, 7 sort_by/sortBy:" + q + "SortBy, 8 sort_dir/sortDir:" + q +
           "SortDir, 9 label_selector/labelSelector:string, 10 field_selector/fieldSelector:string, "
           "11 fuzzy_name/fuzzyName:string, 12 workspaceId:int32"},
      {"deployment.ListClusterDeploymentsRequest",
       "1 cluster:string, 2 page:int32, 3 page_size/pageSize:int32, 4 name:string, 5 phase:" + q +
           "WorkloadState, 8 sort_by/sortBy:" + q + "SortBy, 9 sort_dir/sortDir:" + q +
           "SortDir, 10 label_selector/labelSelector:string, 11 field_selector/fieldSelector:string, "
           "12 fuzzy_name/fuzzyName:string, 13 workspaceId:int32"},
      {"deployment.GetWorkloadRequest", "1 name:string, 2 cluster:string, 3 namespace:string, 4 workspaceId:int32"},
      {"deployment.RollbackDeploymentRequest",
       "1 cluster:string, 2 namespace:string, 3 name:string, 4 revision:int64, 5 workspaceId:int32"},
      {"deployment.ListReplicaSetsRequest",
       "1 cluster:string, 2 namespace:string, 3 kind:ListReplicaSetsRequest.Kind, 4 kind_name/kindName:string, "
       "5 name:string, 7 sort_by/sortBy:" + q + "SortBy, 8 sort_dir/sortDir:" + q +
           "SortDir, 9 page:int32, 10 page_size/pageSize:int32, 11 label_selector/labelSelector:string, "
           "12 field_selector/fieldSelector:string, 13 fuzzy_name/fuzzyName:string, 14 workspaceId:int32"},
      {"internalresource.GetWorkloadByJSONRequest", "1 cluster:string, 2 namespace:string, 3 kind:WorkloadKind, "
                                                    "4 name:string, 5 stable:bool, 6 workspaceId:int32"},
      {"customresource.UpdateCustomResourceRequest",
       "1 cluster:string, 2 group:string, 3 version:string, 4 namespace:string, 5 resource:string, 6 name:string, "
       "7 data:string, 8 workspaceId:int32"},
      {"customresource.GetGVRResponse", "1 group:string, 2 version:*string, 3 resource:string"},
      {"config.Secret", "1 metadata:" + q +
                            "ObjectMeta, 5 immutable:bool, 2 data:map<string,bytes>, 4 stringData:map<string,string>, "
                            "3 type:string"},
      {"config.ConfigMap",
       "1 metadata:" + q + "ObjectMeta, 4 immutable:bool, 2 data:map<string,string>, 3 binaryData:map<string,bytes>"},
      {"configmap.UpdateConfigMapRequest", "1 cluster:string, 2 namespace:string, 3 name:string, "
                                           "4 configMap:vorn.io.api.core.v1alpha2.config.ConfigMap, 5 workspaceId:int32"},
      {"secret.ListSecretsRequest",
       "1 cluster:string, 2 page:int32, 3 page_size/pageSize:int32, 4 namespace:string, 5 name:string, "
       "6 sort_by/sortBy:" + q + "SortBy, 7 sort_dir/sortDir:" + q +
           "SortDir, 8 label_selector/labelSelector:string, 9 field_selector/fieldSelector:string, 10 type:string, "
           "11 only_metadata/onlyMetadata:bool, 12 fuzzy_name/fuzzyName:string, 13 workspaceId:int32"},
      {"configmap.ListConfigMapsRequest",
       "1 cluster:string, 2 namespace:string, 3 page:int32, 4 page_size/pageSize:int32, 5 sort_by/sortBy:" + q +
           "SortBy, 6 sort_dir/sortDir:" + q +
           "SortDir, 7 name:string, 8 label_selector/labelSelector:string, 9 field_selector/fieldSelector:string, "
           "10 only_metadata/onlyMetadata:bool, 11 fuzzy_name/fuzzyName:string, 12 workspaceId:int32"},
      {"service.ListClusterServicesRequest",
       "1 cluster:string, 2 page:int32, 3 page_size/pageSize:int32, 4 sort_by/sortBy:" + q + "SortBy, 5 sort_dir/sortDir:" +
           q + "SortDir, 6 name:string, 7 type:*ServiceType, 8 label_selector/labelSelector:string, "
               "9 field_selector/fieldSelector:string, 10 fuzzy_name/fuzzyName:string, 11 workspaceId:int32"},
      {"service.PatchServiceRequest",
       "1 cluster:string, 2 namespace:string, 3 name:string, 4 data:string, 5 workspaceId:int32"},
      {"pod.ListPodsRequest",
       "1 cluster:string, 2 namespace:string, 3 page:int32, 4 page_size/pageSize:int32, 5 kind:ListPodsRequest.Kind, "
       "6 kind_name/kindName:string, 7 name:string, 8 phase:ListPodsRequest.Phase, 9 sort_by/sortBy:" + q +
           "SortBy, 10 sort_dir/sortDir:" + q +
           "SortDir, 11 label_selector/labelSelector:string, 12 field_selector/fieldSelector:string, "
           "13 fuzzy_name/fuzzyName:string, 14 status:FilterPodStatus, 15 workspaceId:int32"},
      {"pod.GetPodRequest", "1 cluster:string, 2 namespace:string, 3 name:string, 15 workspaceId:int32"},
      {"pod.DeletePodRequest", "1 cluster:string, 2 namespace:string, 3 name:string, 15 workspaceId:int32"},
      {"event.ListEventsRequest",
       "1 cluster:string, 2 namespace:string, 3 kind:ListEventsRequest.Kind, 4 kind_name/kindName:string, "
       "5 name:string, 6 page:int32, 7 page_size/pageSize:int32, 8 sort_by/sortBy:" + q + "SortBy, 9 sort_dir/sortDir:" +
           q + "SortDir, 10 type:*EventType, 11 group:string, 12 version:string, 13 resource:string, "
               "14 workspaceId:int32"},
      {"workspace.ClusterInfo", "1 name:string, 2 edgeUnitInstalled:bool"},
      {"workspace.WorkspacesNamespaceListRequest", "1 cluster:string, 2 workspaceId:int32"},
      {"cloudshell.CreateCloudShellRequest",
       "1 type:quarn.io.api.cloudshell.v1alpha1.CloudShellType, 2 cluster:string, 3 namespace:string, "
       "4 pod_name/podName:string, 5 file_path/filePath:string, 6 container:string, 7 log_count/logCount:int32, "
       "8 data:quarn.io.api.cloudshell.v1alpha1.CloudShell"},
      {"cloudshell.DeleteCloudShellRequest",
       "1 name:string, 2 type:quarn.io.api.cloudshell.v1alpha1.CloudShellType, 3 cluster:string"},
      {"cloudshell.CloudShellSpec", "1 secret_ref/secretRef:LocalSecretReference, 2 once:bool, "
                                    "3 command_action/commandAction:string, 4 ttl:int32, 5 cleanup:bool"},
      {"extends.ListHelmReposRequest",
       "1 cluster:string, 2 name:string, 3 page:int32, 4 page_size/pageSize:int32, 5 labels:map<string,string>, "
       "6 annotations:map<string,string>, 7 sort_by/sortBy:" + q + "SortBy, 8 sort_dir/sortDir:" + q +
           "SortDir, 9 fuzzy_name/fuzzyName:string, 10 built_in/builtIn:bool, 11 workspaceId:int32"},
      {"extends.BatchQueryRangeRequestParam", "1 start:int64, 2 end:int64, 3 step:double"},
      {"extends.PublicMetricRangeRequest", "1 cluster:string, 2 namespace:string, 3 param:BatchQueryRangeRequestParam, "
                                           "4 labels:map<string,string>, 5 queryList:*string, 6 workspaceId:int32"},
      {"extends.ListGPUSettingRequest", "1 cluster:string, 2 available_enable/availableEnable:bool, 3 workspaceId:int32"},
  };
  // Names in the table start at the directory part, so "rule.RuleSpec" is looked up as
  // vorn.io.api.core.v1alpha2.rule.RuleSpec.
  for (const auto& [name, fields] : wants) {
    SCOPED_TRACE(name);
    const Descriptor* d = DescriptorPool::generated_pool()->FindMessageTypeByName("vorn.io.api.core.v1alpha2." + name);
    ASSERT_NE(d, nullptr);
    // The whole message is one string, so a field added at the end also fails until the table has
    // it.
    EXPECT_EQ(Fields(d), fields);
  }
}

// Every request but the three cloud-shell ones ends with an int32 workspaceId.
TEST(CoreV1alpha2Files, EveryRequestEndsWithWorkspaceId) {
  // Two directories are left out. The config file has no request messages, and the cloud-shell
  // file is checked on its own below for having no workspaceId at all. A new directory with
  // requests must be added here to be covered.
  const std::vector<std::string> dirs = {"configmap", "customresource", "deployment", "event",
                                         "extends",   "internalresource", "node",     "nodegroup",
                                         "pod",       "rule",           "ruleendpoint", "secret",
                                         "service",   "workspace"};
  // Counts the messages that were really checked, so that the loop cannot pass by matching
  // nothing.
  int requests = 0;
  for (const std::string& dir : dirs) {
    // Most files are named after their directory. The two exceptions are spelled out: deployment
    // gives deployment/apprequest.proto and workspace gives workspace/workspaces.proto.
    const std::string path = "core/v1alpha2/" + dir + "/" +
                             (dir == "deployment" ? "apprequest" : dir == "workspace" ? "workspaces" : dir) + ".proto";
    const FileDescriptor* f = File(path);
    ASSERT_NE(f, nullptr) << path;
    for (int i = 0; i < f->message_type_count(); ++i) {
      const Descriptor* d = f->message_type(i);
      // Selects by the end of the name, which skips responses and plain objects.
      // BatchQueryRangeRequestParam contains "Request" but does not end with it, so it is skipped
      // as well and needs no workspaceId.
      if (!absl::EndsWith(d->name(), "Request")) continue;
      SCOPED_TRACE(d->full_name());
      ++requests;
      // Guards the index on the next line, which would be -1 for a message without fields.
      ASSERT_GT(d->field_count(), 0);
      // Last means last declared, not highest number. Where the number matters, the field tables
      // above fix it: it is 2 in WorkspacesNamespaceListRequest and 15 in ListPodsRequest.
      const FieldDescriptor* last = d->field(d->field_count() - 1);
      EXPECT_EQ(last->name(), "workspaceId");
      EXPECT_EQ(last->type(), FieldDescriptor::TYPE_INT32);
    }
  }
  // The sum over the directories in the order listed: 6 + 4 + 14 + 1 + 3 + 3 + 7 + 5 + 3 + 4 + 4 +
  // 6 + 8 + 2 = 70. Adding or removing a request message changes it, and the type-order table
  // above has to change with it.
  EXPECT_EQ(requests, 70);
  const FileDescriptor* shell = File("core/v1alpha2/cloudshell/cloudshell.proto");
  // Runs over all messages of the file, not just the requests, so a workspaceId in the spec or
  // status would fail too. The lookup gives null when a message has no field of that name.
  for (int i = 0; i < shell->message_type_count(); ++i) {
    EXPECT_EQ(shell->message_type(i)->FindFieldByName("workspaceId"), nullptr) << shell->message_type(i)->name();
  }
}

TEST(CoreV1alpha2Wire, MirroredRequestsDecodeAsTheContainerManagementOnes) {
  // workspaceId sits at 15, out of the way of the container-management fields.
  vorn::io::api::core::v1alpha2::pod::GetPodRequest get;
  // The three names are set to different values, so that two swapped field numbers would show up
  // in the comparisons below.
  get.set_cluster("c1");
  get.set_namespace_("ns");
  get.set_name("p1");
  get.set_workspaceid(3);
  quarn::io::api::core::v1alpha1::GetPodRequest theirs;
  // The wire format carries field numbers and wire types but no names, so bytes from one message
  // parse as the other as long as fields 1 to 3 mean the same in both. Renumbering one of them on
  // either side breaks this without a compile error.
  ASSERT_TRUE(theirs.ParseFromString(get.SerializeAsString()));
  EXPECT_EQ(theirs.cluster(), "c1");
  EXPECT_EQ(theirs.namespace_(), "ns");
  EXPECT_EQ(theirs.name(), "p1");

  // A workspaceId sent as field 4 is no workspaceId: it stays an unknown field.
  vorn::io::api::core::v1alpha2::pod::DeletePodRequest four;
  // The first byte is the tag: 4 shifted left by three bits, plus wire type 0 for a varint, is 32
  // or 0x20. For field 15 the tag would be 0x78, still one byte, as 15 is the highest number that
  // fits. The length is given explicitly, as for binary text in general.
  const std::string field4 = std::string("\x20\x09", 2);  // field 4, varint 9
  ASSERT_TRUE(four.ParseFromString(field4));
  // Reads as 0, the proto3 default, so a sender using the wrong number looks the same as one that
  // sent no workspaceId.
  EXPECT_EQ(four.workspaceid(), 0);
  // The value is not dropped: it stays in the message as one unknown field and would be written
  // out again.
  EXPECT_EQ(four.GetReflection()->GetUnknownFields(four).field_count(), 1);

  vorn::io::api::core::v1alpha2::cloudshell::CreateCloudShellRequest shell;
  // The enum value comes from the container-management package because the request's type field is
  // declared with that enum, as the field table shows.
  shell.set_type(quarn::io::api::cloudshell::v1alpha1::upload);
  shell.set_pod_name("p1");
  shell.set_log_count(5);
  // The mutable accessors create data and its spec on the way, so the check also covers a
  // submessage two levels deep.
  shell.mutable_data()->mutable_spec()->set_ttl(60);
  quarn::io::api::cloudshell::v1alpha1::CreateCloudShellRequest their_shell;
  ASSERT_TRUE(their_shell.ParseFromString(shell.SerializeAsString()));
  // Parsing and writing again gives the same bytes, so nothing set above is lost or altered on the
  // way through the other type.
  EXPECT_EQ(their_shell.SerializeAsString(), shell.SerializeAsString());
  // The workspace-scoped package declares its own CloudShellType, separate from the one used in
  // the request. Its upload value is held at 4 here, in line with the enum text in the first
  // table.
  EXPECT_EQ(vorn::io::api::core::v1alpha2::cloudshell::upload, 4);
}

}  // namespace
}  // namespace vorn::api::core
