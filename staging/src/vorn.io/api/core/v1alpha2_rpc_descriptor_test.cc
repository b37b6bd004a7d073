// What gRPC callers see of the workspace-scoped core services: the service
// file's imports, its services in order, and each RPC's name and message types.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "core/v1alpha2/rpc.pb.h"
#include "google/api/annotations.pb.h"
#include "google/protobuf/descriptor.h"

namespace vorn::api::core {
namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::FileDescriptor;
using google::protobuf::MethodDescriptor;
using google::protobuf::ServiceDescriptor;

// Looks the file up by the path it was registered under when its generated code was linked in, and
// gives null if no such file is known. The pool owns the descriptor, so callers must not delete
// it; it stays valid for the whole run.
const FileDescriptor* RpcFile() { return DescriptorPool::generated_pool()->FindFileByName("core/v1alpha2/rpc.proto"); }

TEST(CoreV1alpha2Rpc, FileImportsAndServiceOrder) {
  const FileDescriptor* f = RpcFile();
  // This has to be a fatal check, because everything after it dereferences the descriptor.
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->package(), "vorn.io.api.core.v1alpha2");
  // The file declares services only. Every request and response type therefore comes from an
  // import, which is why the import list below is compared in full.
  EXPECT_EQ(f->message_type_count(), 0);
  EXPECT_EQ(f->enum_type_count(), 0);
  std::vector<std::string> imports;
  // Lists the direct imports in the order of the import statements; what those files import in
  // turn is not included. Each name is the one under which the imported file itself is registered.
  for (int i = 0; i < f->dependency_count(); ++i) imports.push_back(f->dependency(i)->name());
  // An import of "google/api/empty.proto" is served by the library's own empty.proto.
  const std::vector<std::string> want_imports = {
      "google/api/annotations.proto",
      "google/protobuf/empty.proto",
      "core/v1alpha2/workspace/workspaces.proto",
      "core/v1alpha1/nodegroup.proto",
      "core/v1alpha2/event/event.proto",
      "core/v1alpha2/node/node.proto",
      "core/v1alpha2/pod/pod.proto",
      "core/v1alpha2/service/service.proto",
      "core/v1alpha2/extends/extends.proto",
      "core/v1alpha2/nodegroup/nodegroup.proto",
      "core/v1alpha2/ruleendpoint/ruleendpoint.proto",
      "core/v1alpha2/rule/rule.proto",
      "core/v1alpha2/cloudshell/cloudshell.proto",
      "common/v1alpha1/batchresource.proto",
      "core/v1alpha2/deployment/apprequest.proto",
      "core/v1alpha2/deployment/deployment.proto",
      "core/v1alpha2/secret/secret.proto",
      "core/v1alpha2/configmap/configmap.proto",
      "core/v1alpha2/customresource/customresource.proto",
      "core/v1alpha2/internalresource/internalresource.proto",
      "quarn.io/api/core/v1alpha1/event.proto",
      "quarn.io/api/core/v1alpha1/pod.proto",
      "quarn.io/api/core/v1alpha1/node.proto",
      "quarn.io/api/core/v1alpha1/service.proto",
      "quarn.io/api/addon/v1alpha1/helmrepo.proto",
      "quarn.io/api/veyra/v1alpha1/veyra.proto",
      "quarn.io/api/clustersetting/v1alpha1/clustersetting.proto",
      "quarn.io/api/cloudshell/v1alpha1/cloudshell.proto",
      "quarn.io/api/apps/v1alpha1/deployment.proto",
      "quarn.io/api/apps/v1alpha1/replicaset.proto",
      "quarn.io/api/core/v1alpha1/secret.proto",
      "quarn.io/api/core/v1alpha1/configmap.proto",
      "quarn.io/api/apiextensions/v1alpha1/custom_resource_definition.proto",
      "quarn.io/api/apps/v1alpha1/request.proto",
      // What methods reach where their messages do not say it.
      "vorn.io/api/validate/access.proto",
  };
  // Vector equality covers order and length as well as content, so adding, removing or merely
  // moving an import in the proto file requires the same change in the list above.
  EXPECT_EQ(imports, want_imports);
  std::vector<std::string> services;
  int rpcs = 0;
  for (int i = 0; i < f->service_count(); ++i) {
    // Each service becomes its name with its method count in parentheses, for example "Pods(3)".
    // One joined string can then check names, order and sizes together, and a mismatch prints the
    // whole layout at once.
    services.push_back(absl::StrCat(f->service(i)->name(), "(", f->service(i)->method_count(), ")"));
    rpcs += f->service(i)->method_count();
  }
  // Moving an RPC from one service to another changes two of these counts but leaves the total
  // below as it is, so this string is the stricter of the two checks.
  EXPECT_EQ(absl::StrJoin(services, " "),
            "Workspaces(3) Events(1) Pods(3) Services(8) Addon(1) Metrics(1) Setting(1) NodeGroups(7) "
            "RuleEndpoints(5) Rules(6) Nodes(8) DeploymentApp(14) CloudShell(3) Secrets(6) ConfigMaps(6) "
            "CustomResources(4) InternalResource(3)");
  // The 17 counts above add up to this total. In order, the running sum goes 3, 4, 7, 15, 16, 17,
  // 18, 25, 30, 36, 44, 58, 61, 67, 73, 77, 80. A new RPC needs its service's count, this total
  // and that service's row in the method table changed together.
  EXPECT_EQ(rpcs, 80);
}

// "Rpc(Request) Response" per method, in file order; the package prefix of
// this version is cut off.
std::string Methods(const ServiceDescriptor* s) {
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. For example, "vorn.io.api.core.v1alpha2.rule.Rule" becomes "rule.Rule", while
  // "vorn.io.api.common.v1alpha1.BatchResourceRequest" and the names under quarn.io do not match
  // and stay whole. A type taken from another package thus stands out in the table.
  auto name = [](const std::string& full) {
    const std::string prefix = "vorn.io.api.core.v1alpha2.";
    return full.rfind(prefix, 0) == 0 ? full.substr(prefix.size()) : full;
  };
  std::vector<std::string> out;
  for (int i = 0; i < s->method_count(); ++i) {
    const MethodDescriptor* m = s->method(i);
    // One entry reads like "GetPod(pod.GetPodRequest) quarn.io.api.core.v1alpha1.Pod". The table
    // rows must use exactly this spacing, since the comparison is made on plain text.
    out.push_back(absl::StrCat(m->name(), "(", name(m->input_type()->full_name()), ") ",
                               name(m->output_type()->full_name())));
  }
  // The separator goes between entries only, so a row in the table must not end with a semicolon,
  // and a service without methods would give an empty string.
  return absl::StrJoin(out, "; ");
}

TEST(CoreV1alpha2Rpc, MethodTables) {
  // Short names for the type prefixes that repeat in the table. Both end with a dot, so a type
  // name can be appended directly, as in qc + "Pod".
  const std::string qc = "quarn.io.api.core.v1alpha1.";
  const std::string qa = "quarn.io.api.apps.v1alpha1.";
  const std::string e = "google.protobuf.Empty";
  // Holds the request in parentheses and the response after it, so it is appended straight to a
  // method name: "BatchDeleteNodeGroups" + batch gives the complete entry for that RPC.
  const std::string batch =
      "(vorn.io.api.common.v1alpha1.BatchResourceRequest) vorn.io.api.common.v1alpha1.BatchResourceResponse";
  // One row per service, with its methods in file order. Rows are looked up by service name, so
  // their own order does not matter, but the order within a row does. Some methods share a request
  // type, and the rows record this on purpose of comparison: DeleteNodeGroup takes
  // GetNodeGroupRequest, UnCordonNode takes CordonNodeRequest, and both rule listings take
  // ListRuleRequest. Adjacent string literals are joined before any plus sign applies, so the
  // breaks inside a row add no characters.
  const std::vector<std::pair<std::string, std::string>> wants = {
      {"Workspaces",
       "ListVisitorClusters(workspace.WorkspacesClusterListRequest) workspace.WorkspacesClusterListResponse; "
       "ListVisitorNamespaces(workspace.WorkspacesNamespaceListRequest) workspace.WorkspacesNamespaceListResponse; "
       "ListVisibleWorkspaces(" + e + ") workspace.ListWorkspacesResponse"},
      {"Events", "ListEvents(event.ListEventsRequest) " + qc + "ListEventsResponse"},
      {"Pods", "ListPods(pod.ListPodsRequest) " + qc + "ListPodsResponse; GetPod(pod.GetPodRequest) " + qc +
                   "Pod; DeletePod(pod.DeletePodRequest) " + e},
      {"Services", "ListClusterServices(service.ListClusterServicesRequest) " + qc +
                       "ListClusterServicesResponse; ListServices(service.ListServicesRequest) " + qc +
                       "ListServicesResponse; GetService(service.GetServiceRequest) " + qc +
                       "Service; GetServiceJSON(service.GetServiceJSONRequest) " + qc +
                       "GetServiceJSONResponse; CreateService(service.CreateServiceRequest) " + qc +
                       "CreateServiceResponse; UpdateService(service.UpdateServiceRequest) " + qc +
                       "UpdateServiceResponse; PatchService(service.PatchServiceRequest) " + qc +
                       "PatchServiceResponse; DeleteService(service.DeleteServiceRequest) " + e},
      {"Addon", "ListHelmRepos(extends.ListHelmReposRequest) quarn.io.api.addon.v1alpha1.ListHelmReposResponse"},
      {"Metrics", "QueryPublicRangeUsages(extends.PublicMetricRangeRequest) "
                  "quarn.io.api.veyra.v1alpha1.MetricRangeResponse"},
      {"Setting", "ListGPUSetting(extends.ListGPUSettingRequest) "
                  "quarn.io.api.clustersetting.v1alpha1.ListGPUSettingResponse"},
      {"NodeGroups", "CreateNodeGroup(nodegroup.CreateNodeGroupRequest) nodegroup.NodeGroup; "
                     "GetNodeGroup(nodegroup.GetNodeGroupRequest) nodegroup.NodeGroup; "
                     "ListNodeGroups(nodegroup.ListNodeGroupRequest) nodegroup.ListNodeGroupResponse; "
                     "UpdateNodeGroup(nodegroup.UpdateNodeGroupRequest) nodegroup.NodeGroup; "
                     "DeleteNodeGroup(nodegroup.GetNodeGroupRequest) " + e + "; BatchDeleteNodeGroups" + batch +
                         "; FilterNodesByNodeGroup(nodegroup.ListFilterNodesByNodeGroupRequest) " + qc +
                         "ListNodesResponse"},
      {"RuleEndpoints",
       "CreateMsgRuleEndpoints(ruleendpoint.CreateRuleEndpointRequest) ruleendpoint.RuleEndpoint; "
       "ListAllMsgRuleEndpoints(ruleendpoint.ListRuleEndpointRequest) ruleendpoint.ListRuleEndpointResponse; "
       "ListMsgRuleEndpoints(ruleendpoint.ListRuleEndpointRequest) ruleendpoint.ListRuleEndpointResponse; "
       "DeleteMsgRuleEndpoints(ruleendpoint.DeleteRuleEndpointRequest) " + e + "; BatchDeleteMsgRuleEndpoints" +
           batch},
      {"Rules", "CreateMsgRules(rule.CreateRuleRequest) rule.Rule; GetMsgRules(rule.GetRuleRequest) rule.Rule; "
                "ListAllMsgRules(rule.ListRuleRequest) rule.ListRuleResponse; "
                "ListMsgRules(rule.ListRuleRequest) rule.ListRuleResponse; DeleteMsgRules(rule.DeleteRuleRequest) " +
                    e + "; BatchDeleteMsgRules" + batch},
      {"Nodes", "ListNode(node.ListNodesRequest) " + qc + "ListNodesResponse; GetNode(node.GetNodeRequest) " + qc +
                    "Node; CordonNode(node.CordonNodeRequest) " + qc + "Node; UnCordonNode(node.CordonNodeRequest) " +
                    qc + "Node; DeleteNode(node.DeleteNodeRequest) " + e + "; UpdateNode(node.UpdateNodeRequest) " +
                    qc + "UpdateNodeResponse; GetNodeJSON(node.GetNodeJSONRequest) " + qc +
                    "GetNodeJSONResponse; GetFirstControlPlaneNodeIP(node.GetFirstControlPlaneNodeIPRequest) "
                    "node.GetFirstControlPlaneNodeIPResponse"},
      {"DeploymentApp",
       "CreateDeployment(deployment.CreateDeploymentRequest) deployment.Workload; "
       "UpdateDeployment(deployment.UpdateDeploymentRequest) deployment.Workload; "
       "ListWorkloads(deployment.ListDeploymentsRequest) " + qa +
           "ListDeploymentsResponse; ListClusterWorkloads(deployment.ListClusterDeploymentsRequest) " + qa +
           "ListDeploymentsResponse; GetWorkload(deployment.GetWorkloadRequest) " + qa +
           "Deployment; DeleteDeployment(deployment.DeleteDeploymentRequest) " + e +
           "; PauseDeployment(deployment.PauseDeploymentRequest) " + qa +
           "PauseDeploymentResponse; ResumeDeployment(deployment.ResumeDeploymentRequest) " + qa +
           "ResumeDeploymentResponse; RestartDeployment(deployment.RestartDeploymentRequest) " + qa +
           "RestartDeploymentResponse; StartDeployment(deployment.StartDeploymentRequest) " + qa +
           "StartDeploymentResponse; StopDeployment(deployment.StopDeploymentRequest) " + qa +
           "StopDeploymentResponse; RollbackDeployment(deployment.RollbackDeploymentRequest) " + qa +
           "RollbackDeploymentResponse; GetDeployment(deployment.GetWorkloadJSONRequest) deployment.Deployment; "
           "ListReplicaSets(deployment.ListReplicaSetsRequest) " + qa + "ListReplicaSetsResponse"},
      {"CloudShell", "CreateCloudShell(cloudshell.CreateCloudShellRequest) quarn.io.api.cloudshell.v1alpha1.CloudShell; "
                     "GetCloudShell(cloudshell.GetCloudShellRequest) quarn.io.api.cloudshell.v1alpha1.CloudShell; "
                     "DeleteCloudShell(cloudshell.DeleteCloudShellRequest) " + e},
      {"Secrets", "UpdateSecret(secret.UpdateSecretRequest) " + qc +
                      "UpdateSecretResponse; DeleteSecret(secret.DeleteSecretRequest) " + e +
                      "; GetSecret(secret.GetSecretRequest) " + qc +
                      "Secret; ListClusterSecrets(secret.ListClusterSecretsRequest) " + qc +
                      "ListClusterSecretsResponse; ListSecrets(secret.ListSecretsRequest) " + qc +
                      "ListSecretsResponse; CreateSecret(secret.CreateSecretRequest) " + qc + "CreateSecretResponse"},
      {"ConfigMaps", "ListClusterConfigMaps(configmap.ListClusterConfigMapsRequest) " + qc +
                         "ListClusterConfigMapsResponse; ListConfigMaps(configmap.ListConfigMapsRequest) " + qc +
                         "ListConfigMapsResponse; GetConfigMap(configmap.GetConfigMapRequest) " + qc +
                         "ConfigMap; CreateConfigMap(configmap.CreateConfigMapRequest) " + qc +
                         "CreateConfigMapResponse; UpdateConfigMap(configmap.UpdateConfigMapRequest) " + qc +
                         "UpdateConfigMapResponse; DeleteConfigMap(configmap.DeleteConfigMapRequest) " + e},
      {"CustomResources",
       "GetGVR(customresource.GetGVRRequest) customresource.GetGVRResponse; "
       "CreateCustomResourceByJSON(customresource.CreateCustomResourceRequest) "
       "quarn.io.api.apiextensions.v1alpha1.CreateCustomResourceResponse; "
       "UpdateCustomResourceByJSON(customresource.UpdateCustomResourceRequest) "
       "quarn.io.api.apiextensions.v1alpha1.UpdateCustomResourceResponse; "
       "GetCustomResourceByJSON(customresource.GetCustomResourceJSONRequest) "
       "quarn.io.api.apiextensions.v1alpha1.GetCustomResourceJSONResponse"},
      {"InternalResource",
       "GetWorkloadJSON(internalresource.GetWorkloadByJSONRequest) " + qa +
           "WorkloadJSON; CreateWorkloadByJSON(internalresource.CreateWorkloadByJSONRequest) " + qa +
           "WorkloadJSON; UpdateWorkloadByJSON(internalresource.UpdateWorkloadByJSONRequest) " + qa + "WorkloadJSON"},
  };
  for (const auto& [service, methods] : wants) {
    // Adds the service name to every failure reported inside this iteration, which is needed
    // because all rows share the same assertions.
    SCOPED_TRACE(service);
    const ServiceDescriptor* s = RpcFile()->FindServiceByName(service);
    // A missing service ends the whole test here, so the rows after it are not checked in that
    // run. Without the stop, the calls below would use a null descriptor.
    ASSERT_NE(s, nullptr);
    // Compares names, request types, response types and order in a single step. A service that is
    // absent from the table would go unnoticed by this loop; the service list in the previous test
    // is what catches it.
    EXPECT_EQ(Methods(s), methods);
    for (int i = 0; i < s->method_count(); ++i) {
      const MethodDescriptor* m = s->method(i);
      // Neither side may stream, so each RPC takes one request and returns one response. The
      // method name is added to the message because the trace gives just the service.
      EXPECT_FALSE(m->client_streaming() || m->server_streaming()) << m->name();
      // The HTTP mapping is stored as an extension on the method's options, which is why the
      // annotations header is included. Only its presence is checked: a changed verb or path would
      // still pass.
      EXPECT_TRUE(m->options().HasExtension(google::api::http)) << m->name();
    }
  }
  // One empty message in the registry: the library's own.
  EXPECT_EQ(RpcFile()->FindServiceByName("Nodes")->FindMethodByName("DeleteNode")->output_type()->file()->name(),
            "google/protobuf/empty.proto");
}

}  // namespace
}  // namespace vorn::api::core
