// The Apps and Batch services: workloads of member clusters and their actions.
#include <map>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "pkg/kubeclient/machinery/options.h"
#include "quarn.io/api/apps/v1alpha1/daemonset.pb.h"
#include "quarn.io/api/apps/v1alpha1/deployment.pb.h"
#include "quarn.io/api/apps/v1alpha1/replicaset.pb.h"
#include "quarn.io/api/apps/v1alpha1/request.pb.h"
#include "sandbox/quarn/kinds.h"
#include "sandbox/quarn/kube_to_proto.h"
#include "sandbox/quarn/methods.h"
#include "sandbox/quarn/resource_handlers.h"

namespace vorn::sandbox::quarn {

namespace pb = google::protobuf;
namespace apps = ::quarn::io::api::apps::v1alpha1;
namespace qtypes = ::quarn::io::api::types;

namespace {

// Where a stopped deployment keeps its replica count for the next start.
constexpr char kStoppedReplicas[] = "quarn.io/stopped-replicas";

// Wires the workload calls to the shared handlers and adds what is special to workloads.
// StateWanted filters listed items by the state in their status; with a phase asked for, an item
// type without a status field never matches. ByWorkloadKind picks a handler by the kind named in
// the request. The deployment actions share DeploymentAction, which reads the deployment, has a
// PatchMaker build a merge patch from it and sends that patch, so an action only describes its
// change. Stop and Start work as a pair through the annotation that keeps the replica count.
bool StateWanted(const pb::Message& request, const pb::Message& item) {
  std::string phase = EnumField(request, "phase");
  if (phase.empty() || phase == "WORKLOAD_STATE_UNSPECIFIED") return true;
  const pb::Message* status = nullptr;
  if (const auto* f = item.GetDescriptor()->FindFieldByName("status")) status = &item.GetReflection()->GetMessage(item, f);
  return status && EnumField(*status, "state") == phase;
}

const Kind* WorkloadKind(apps::WorkloadKind kind) {
  switch (kind) {
    case apps::deployments: return &kinds::Deployments();
    case apps::statefulsets: return &kinds::StatefulSets();
    case apps::daemonsets: return &kinds::DaemonSets();
    case apps::jobs: return &kinds::Jobs();
    case apps::cronjobs: return &kinds::CronJobs();
    case apps::pods: return &kinds::Pods();
    case apps::replicasets: return &kinds::ReplicaSets();
    // Values without a kind here give null, which ByWorkloadKind skips, so a request naming them
    // is answered as an unknown kind.
    default: return nullptr;
  }
}

// The JSON workload methods name their kind in the request.
Handler ByWorkloadKind(std::function<Handler(const Kind&)> make) {
  std::map<int, Handler> handlers;
  // One handler per kind is made at registration and reused by each call. Gaps in the enum's
  // numbers do no harm, as they reach the default case of WorkloadKind.
  for (int k = apps::WorkloadKind_MIN; k <= apps::WorkloadKind_MAX; ++k) {
    if (const Kind* kind = WorkloadKind(static_cast<apps::WorkloadKind>(k))) handlers[k] = make(*kind);
  }
  return [handlers](const CallContext& ctx, const pb::Message& req, pb::Message& resp) -> grpc::Status {
    auto it = handlers.find(static_cast<int>(IntField(req, "kind")));
    if (it == handlers.end()) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "unknown workload kind");
    return it->second(ctx, req, resp);
  };
}

// Changes a deployment with a merge patch made from it, and answers with the
// result in the response's "deployment".
using PatchMaker = std::function<absl::StatusOr<Json>(MemberClusters&, const pb::Message& req, const Json& deployment)>;

Handler DeploymentAction(MemberClusters& clusters, PatchMaker make_patch) {
  return [&clusters, make_patch](const CallContext&, const pb::Message& req, pb::Message& resp) -> grpc::Status {
    std::string cluster = StringField(req, "cluster"), ns = StringField(req, "namespace"), name = StringField(req, "name");
    if (auto st = NeedName(name); !st.ok()) return st;
    const KubeResource& r = kinds::Deployments().resource;
    // Reading first gives the patch maker the current object and lets a missing deployment fail
    // before any patch is built.
    auto current = clusters.Get(cluster, r, ns, name);
    if (!current.ok()) return ToGrpcStatus(current.status());
    auto patch = make_patch(clusters, req, *current);
    if (!patch.ok()) return ToGrpcStatus(patch.status());
    auto updated = clusters.Patch(cluster, r, ns, name, kubeclient::kMergePatchType, patch->dump());
    if (!updated.ok()) return ToGrpcStatus(updated.status());
    // The answer is built from what Patch returned, so it shows the deployment after the change
    // and not the copy read above.
    if (pb::Message* out = MutableMessageField(resp, "deployment")) ToQuarn(kinds::Deployments(), cluster, *updated, *out);
    return grpc::Status::OK;
  };
}

absl::StatusOr<Json> Pause(MemberClusters&, const pb::Message&, const Json&) {
  return Json{{"spec", {{"paused", true}}}};
}
absl::StatusOr<Json> Resume(MemberClusters&, const pb::Message&, const Json&) {
  // In a merge patch null deletes the key, so "paused" is removed instead of being set to false.
  return Json{{"spec", {{"paused", nullptr}}}};
}
absl::StatusOr<Json> Restart(MemberClusters&, const pb::Message&, const Json&) {
  // A new time in a pod template annotation changes the template, and a changed template is what
  // makes Kubernetes roll out new pods. kubectl's rollout restart uses the same annotation.
  std::string now = absl::FormatTime(absl::RFC3339_sec, absl::Now(), absl::UTCTimeZone());
  return Json{{"spec", {{"template", {{"metadata", {{"annotations", {{"kubectl.kubernetes.io/restartedAt", now}}}}}}}}}};
}
absl::StatusOr<Json> Stop(MemberClusters&, const pb::Message&, const Json& d) {
  int64_t replicas = d["spec"].value("replicas", 1);
  // Already stopped: an empty patch changes nothing. Going on would overwrite the kept count with
  // 0, and the next start would lose it. With 3 replicas, the first stop keeps "3" and sets 0; a
  // second stop leaves that "3" in place.
  if (replicas == 0) return Json::object();
  return Json{{"metadata", {{"annotations", {{kStoppedReplicas, std::to_string(replicas)}}}}}, {"spec", {{"replicas", 0}}}};
}
absl::StatusOr<Json> Start(MemberClusters&, const pb::Message&, const Json& d) {
  std::string kept = d["metadata"].value("annotations", Json::object()).value(kStoppedReplicas, "1");
  int64_t replicas = 1;
  // A kept count that is no number, or is zero or negative, starts one replica, as does a missing
  // annotation. A kept "3" brings back 3, and the null in the patch removes the annotation so that
  // the next stop writes a fresh one.
  if (!absl::SimpleAtoi(kept, &replicas) || replicas <= 0) replicas = 1;
  return Json{{"metadata", {{"annotations", {{kStoppedReplicas, nullptr}}}}}, {"spec", {{"replicas", replicas}}}};
}
// The pod template of the deployment's replica set with that revision.
absl::StatusOr<Json> Rollback(MemberClusters& clusters, const pb::Message& req, const Json& d) {
  // Valid only for RollbackDeployment, whose request alone has the revision; the patch makers
  // above do not look at theirs.
  const auto& r = static_cast<const apps::RollbackDeploymentRequest&>(req);
  auto sets = clusters.List(r.cluster(), kinds::ReplicaSets().resource, r.namespace_());
  if (!sets.ok()) return sets.status();
  for (const auto& rs : Items(*sets)) {
    if (!OwnedBy(rs, "Deployment", r.name())) continue;
    // Annotation values are strings, so the wanted revision is compared as text: 4 matches "4". A
    // set without the annotation gives "" and never matches.
    std::string rev = rs["metadata"].value("annotations", Json::object()).value("deployment.kubernetes.io/revision", "");
    if (rev != std::to_string(r.revision())) continue;
    Json tmpl = rs["spec"].value("template", Json::object());
    // The deployment controller puts this label on each replica set to tell it from the others. It
    // belongs to that set and not to the deployment's template, so it must not be carried back.
    if (tmpl.contains("metadata") && tmpl["metadata"].contains("labels")) tmpl["metadata"]["labels"].erase("pod-template-hash");
    return Json{{"spec", {{"template", tmpl}}}};
  }
  return absl::NotFoundError(absl::StrCat("unable to find specified revision ", r.revision(), " in history"));
}

}  // namespace

void RegisterAppsMethods(MethodTable& t, MemberClusters& c) {
  const std::string s = "Apps";
  // Differs from ListDeployments only in the empty namespace field, which makes it list across
  // namespaces.
  t.AddUntyped(s, "ListClusterDeployments", ListHandler(c, kinds::Deployments(), {.post = StateWanted, .namespace_field = ""}));
  t.AddUntyped(s, "ListDeployments", ListHandler(c, kinds::Deployments(), {.post = StateWanted}));
  t.AddUntyped(s, "GetDeployment", GetHandler(c, kinds::Deployments()));
  t.AddUntyped(s, "DeleteDeployment", DeleteHandler(c, kinds::Deployments()));
  t.AddUntyped(s, "PauseDeployment", DeploymentAction(c, Pause));
  t.AddUntyped(s, "ResumeDeployment", DeploymentAction(c, Resume));
  t.AddUntyped(s, "RestartDeployment", DeploymentAction(c, Restart));
  t.AddUntyped(s, "StartDeployment", DeploymentAction(c, Start));
  t.AddUntyped(s, "StopDeployment", DeploymentAction(c, Stop));
  t.AddUntyped(s, "RollbackDeployment", DeploymentAction(c, Rollback));

  ListOptions replica_sets;
  // Runs on the raw JSON objects, which still carry the owner references that OwnedBy checks,
  // whereas StateWanted is given messages. Without a name, or with another kind, the list is left
  // whole.
  replica_sets.pre = [](const pb::Message& request, std::vector<Json>& sets) {
    const auto& req = static_cast<const apps::ListReplicaSetsRequest&>(request);
    if (req.kind() == apps::ListReplicaSetsRequest::Deployment && !req.kind_name().empty()) {
      std::erase_if(sets, [&](const Json& rs) { return !OwnedBy(rs, "Deployment", req.kind_name()); });
    }
    return absl::OkStatus();
  };
  t.AddUntyped(s, "ListReplicaSets", ListHandler(c, kinds::ReplicaSets(), replica_sets));
  t.AddUntyped(s, "ListDaemonSets", ListHandler(c, kinds::DaemonSets(), {.post = StateWanted}));

  // The lambda is called during registration, once per known kind, and the handlers it makes are
  // given the clusters, which must stay alive as long as the table.
  t.AddUntyped(s, "GetWorkloadJSON", ByWorkloadKind([&c](const Kind& k) { return GetJSONHandler(c, k); }));
  t.AddUntyped(s, "CreateWorkloadByJSON", ByWorkloadKind([&c](const Kind& k) { return CreateJSONHandler(c, k); }));
  t.AddUntyped(s, "UpdateWorkloadByJSON", ByWorkloadKind([&c](const Kind& k) { return UpdateJSONHandler(c, k); }));
}

void RegisterBatchMethods(MethodTable& t, MemberClusters& c) {
  // ListJobs takes the cluster-wide workload request: jobs of every namespace.
  t.AddUntyped("Batch", "ListJobs", ListHandler(c, kinds::Jobs(), {.namespace_field = ""}));
  t.AddUntyped("Batch", "DeleteJob", DeleteHandler(c, kinds::Jobs()));
}

}  // namespace vorn::sandbox::quarn
