/*
 * Describes each served Kubernetes kind as a resource plus an optional mend function, and turns an
 * object of that kind into its protobuf message. ToQuarn fills the message by field name, lets the
 * mend derive what names alone cannot give, and then sets the cluster. Mends read the raw JSON
 * through lookups that yield null for anything absent, and write into the message the fill has
 * already populated. Each mend casts the message to its concrete type unchecked, so callers must
 * pass the message type that belongs to the kind.
 */
#include "sandbox/quarn/kinds.h"

#include "absl/strings/numbers.h"
#include "quarn.io/api/apps/v1alpha1/daemonset.pb.h"
#include "quarn.io/api/apps/v1alpha1/deployment.pb.h"
#include "quarn.io/api/apps/v1alpha1/replicaset.pb.h"
#include "quarn.io/api/batch/v1alpha1/job.pb.h"
#include "quarn.io/api/core/v1alpha1/node.pb.h"
#include "quarn.io/api/core/v1alpha1/pod.pb.h"
#include "sandbox/quarn/kube_to_proto.h"

namespace vorn::sandbox::quarn {

namespace core = ::quarn::io::api::core::v1alpha1;
namespace apps = ::quarn::io::api::apps::v1alpha1;
namespace batch = ::quarn::io::api::batch::v1alpha1;
namespace qtypes = ::quarn::io::api::types;

namespace {

// Gives a shared null for a missing key or a parent that is not an object, so calls can be
// chained: At(At(o, "spec"), "replicas") is null when o has no spec. The result otherwise points
// into j, which must outlive it.
const Json& At(const Json& j, const char* key) {
  static const Json null;
  if (!j.is_object()) return null;
  auto it = j.find(key);
  return it == j.end() ? null : *it;
}

// A number written as a string gives the fallback, and a fraction is cut off.
int64_t Int(const Json& j, const char* key, int64_t fallback = 0) {
  const Json& v = At(j, key);
  return v.is_number() ? v.get<int64_t>() : fallback;
}

std::string Annotation(const Json& object, const char* key) {
  const Json& v = At(At(At(object, "metadata"), "annotations"), key);
  return v.is_string() ? v.get<std::string>() : "";
}

// Kubernetes sets deletionTimestamp when deletion is requested and keeps the object until its
// finalizers are done, so such an object can still be listed.
bool Deleting(const Json& object) { return !At(At(object, "metadata"), "deletionTimestamp").is_null(); }

bool ConditionTrue(const Json& object, const std::string& type) {
  // The conditional yields a Json by value, which the loop keeps alive while it runs. Anything but
  // an array becomes an empty one, and the answer is then false.
  for (const auto& c : At(At(object, "status"), "conditions").is_array() ? At(At(object, "status"), "conditions")
                                                                           : Json::array()) {
    // The first entry of the type decides, and a status of "Unknown" counts as not true.
    if (c.value("type", "") == type) return c.value("status", "") == "True";
  }
  return false;
}

// Kubernetes keeps this number as annotation text on a Deployment and on the ReplicaSets made from
// it, so one reader serves both mends.
int64_t Revision(const Json& object) {
  int64_t n = 0;
  (void)absl::SimpleAtoi(Annotation(object, "deployment.kubernetes.io/revision"), &n);
  return n;
}

void MendNode(const Json& o, google::protobuf::Message& m) {
  auto& node = static_cast<core::Node&>(m);
  const Json& status = At(o, "status");
  auto* st = node.mutable_status();
  const Json& conditions = At(status, "conditions");
  if (conditions.is_array()) {
    // The message holds conditions one level deeper than Kubernetes does, in status.status, so
    // they are filled here by hand. Clearing first keeps entries from piling up if the message
    // already had some.
    st->mutable_status()->clear_conditions();
    for (const auto& c : conditions) FillFromKube(c, *st->mutable_status()->add_conditions());
    // An array without a true Ready condition means Not_Ready; only a missing array leaves the
    // phase Unknown.
    st->mutable_status()->set_phase(ConditionTrue(o, "Ready") ? core::Ready : core::Not_Ready);
  } else {
    st->mutable_status()->set_phase(core::Unknown);
  }
  // Filled by hand because nodeInfo and system_info share no name. A missing nodeInfo arrives as
  // null, which FillFromKube ignores.
  FillFromKube(At(status, "nodeInfo"), *st->mutable_system_info());
  const Json& labels = At(At(o, "metadata"), "labels");
  // The presence of either label is enough, whatever its value, since Kubernetes commonly sets
  // role labels with an empty value.
  bool control_plane = labels.is_object() && (labels.contains("node-role.kubernetes.io/control-plane") ||
                                              labels.contains("node-role.kubernetes.io/master"));
  st->clear_roles();
  st->add_roles(control_plane ? core::NodeStatus::CONTROL_PLANE : core::NodeStatus::WORKER);
  const Json& capacity = At(status, "capacity");
  const Json& cpu = At(capacity, "cpu");
  const Json& memory = At(capacity, "memory");
  const Json& pods = At(capacity, "pods");
  // The casts cut fractions off: a cpu of "3500m" is 3.5 and is stored as 3, while a memory of
  // "16Gi" is stored as 17179869184.
  if (cpu.is_string()) st->set_cpu_capacity(static_cast<int64_t>(ParseQuantity(cpu.get<std::string>())));
  if (memory.is_string()) st->set_memory_capacity(static_cast<int64_t>(ParseQuantity(memory.get<std::string>())));
  if (pods.is_string()) st->set_allowed_pod_number(static_cast<int32_t>(ParseQuantity(pods.get<std::string>())));
}

void MendDeployment(const Json& o, google::protobuf::Message& m) {
  auto& d = static_cast<apps::Deployment&>(m);
  // Kubernetes takes an absent replicas as 1, so it must not read as 0, which would show the
  // deployment as stopped.
  int64_t want = Int(At(o, "spec"), "replicas", 1);
  int64_t ready = Int(At(o, "status"), "readyReplicas");
  // The order matters. Deleting comes first so that a deployment on its way out does not show as
  // running, and zero wanted is tested before the ready count because 0 >= 0 would otherwise give
  // Running. With 3 wanted and 2 ready the state is Not_Ready.
  qtypes::WorkloadState state = Deleting(o) ? qtypes::Deleting
                                : want == 0 ? qtypes::Stopped
                                : ready >= want ? qtypes::Running
                                                : qtypes::Not_Ready;
  d.mutable_status()->set_state(state);
  d.set_revision(Revision(o));
}

void MendDaemonSet(const Json& o, google::protobuf::Message& m) {
  auto& d = static_cast<apps::DaemonSet&>(m);
  const Json& status = At(o, "status");
  // Absent counts are 0, so a daemon set that no node should run is Running, as 0 >= 0.
  bool available = Int(status, "numberAvailable") >= Int(status, "desiredNumberScheduled");
  d.mutable_status()->set_state(Deleting(o) ? qtypes::Deleting : available ? qtypes::Running : qtypes::Not_Ready);
}

void MendReplicaSet(const Json& o, google::protobuf::Message& m) {
  static_cast<apps::ReplicaSet&>(m).mutable_spec()->set_revision(Revision(o));
}

void MendJob(const Json& o, google::protobuf::Message& m) {
  auto& j = static_cast<batch::Job&>(m);
  const Json& status = At(o, "status");
  auto* st = j.mutable_status();
  // Copied by hand, as Kubernetes says "succeeded" and the message "succeed", which the fill by
  // name does not match.
  st->set_succeed(static_cast<int32_t>(Int(status, "succeeded")));
  // The finishing conditions are tested before the active count, so a finished job does not show
  // as running. With no condition and no active pod the job is Waiting.
  batch::JobStatus::JobState phase = Deleting(o)                  ? batch::JobStatus::Deleting
                                     : ConditionTrue(o, "Complete") ? batch::JobStatus::Completed
                                     : ConditionTrue(o, "Failed")   ? batch::JobStatus::Failed
                                     : Int(status, "active") > 0    ? batch::JobStatus::Running
                                                                    : batch::JobStatus::Waiting;
  st->set_phase(phase);
}

void MendPod(const Json& o, google::protobuf::Message& m) {
  auto& p = static_cast<core::Pod&>(m);
  auto* st = p.mutable_status();
  int32_t restarts = 0, ready = 0;
  // Works on the statuses the fill has already put in the message, so it depends on running after
  // FillFromKube.
  for (auto& cs : *st->mutable_container_statuses()) {
    restarts += cs.restart_count();
    if (cs.ready()) ++ready;
    // What counts is whether the state's submessage is present, even with no fields set. A
    // container with neither state is Waiting, which is also the Kubernetes default.
    cs.set_phase(cs.state().has_running()      ? core::ContainerStatus::Running
                 : cs.state().has_terminated() ? core::ContainerStatus::Terminated
                                               : core::ContainerStatus::Waiting);
  }
  st->set_restart_count(restarts);
  st->set_container_ready_count(ready);
  // Counted from the spec, because a pod that has not been scheduled has no container statuses
  // yet: with two containers it shows 0 ready of 2.
  st->set_container_total_count(p.spec().containers_size());
  st->set_pod_status(At(At(o, "status"), "phase").is_string() ? At(At(o, "status"), "phase").get<std::string>() : "");
  const Json& owners = At(At(o, "metadata"), "ownerReferences");
  if (owners.is_array()) {
    for (const auto& ref : owners) {
      // Kubernetes allows one controlling owner per object; other references do not own the pod in
      // this sense and are skipped.
      if (!ref.value("controller", false)) continue;
      const auto* kind = FindEnumValue(core::PodStatus::OwnedBy::Kind_descriptor(), ref.value("kind", ""));
      // A kind the enum lacks leaves this field as it was, and the owner's name is still recorded
      // below.
      if (kind) st->mutable_owned_by()->set_kind(static_cast<core::PodStatus::OwnedBy::Kind>(kind->number()));
      st->mutable_owned_by()->set_name(ref.value("name", ""));
    }
  }
}

// Leaving mend out stores an empty function, which ToQuarn tests before calling.
Kind Make(std::string group, std::string version, std::string resource, bool namespaced, std::string kind,
          std::function<void(const Json&, google::protobuf::Message&)> mend = nullptr) {
  return Kind{KubeResource{std::move(group), std::move(version), std::move(resource), namespaced, std::move(kind)},
              std::move(mend)};
}

}  // namespace

namespace kinds {
// As in the accessors below, the entry is built on first call and lives until the program ends, so
// callers may keep its address, as HelmStore does while matching chart objects. The empty group is
// the Kubernetes core group.
const Kind& Namespaces() {
  static const Kind k = Make("", "v1", "namespaces", false, "Namespace");
  return k;
}
const Kind& Nodes() {
  static const Kind k = Make("", "v1", "nodes", false, "Node", MendNode);
  return k;
}
const Kind& Pods() {
  static const Kind k = Make("", "v1", "pods", true, "Pod", MendPod);
  return k;
}
const Kind& Secrets() {
  static const Kind k = Make("", "v1", "secrets", true, "Secret");
  return k;
}
const Kind& ConfigMaps() {
  static const Kind k = Make("", "v1", "configmaps", true, "ConfigMap");
  return k;
}
const Kind& Services() {
  static const Kind k = Make("", "v1", "services", true, "Service");
  return k;
}
const Kind& Events() {
  static const Kind k = Make("", "v1", "events", true, "Event");
  return k;
}
const Kind& Deployments() {
  static const Kind k = Make("apps", "v1", "deployments", true, "Deployment", MendDeployment);
  return k;
}
const Kind& DaemonSets() {
  static const Kind k = Make("apps", "v1", "daemonsets", true, "DaemonSet", MendDaemonSet);
  return k;
}
const Kind& ReplicaSets() {
  static const Kind k = Make("apps", "v1", "replicasets", true, "ReplicaSet", MendReplicaSet);
  return k;
}
const Kind& StatefulSets() {
  static const Kind k = Make("apps", "v1", "statefulsets", true, "StatefulSet");
  return k;
}
const Kind& Jobs() {
  static const Kind k = Make("batch", "v1", "jobs", true, "Job", MendJob);
  return k;
}
const Kind& CronJobs() {
  static const Kind k = Make("batch", "v1", "cronjobs", true, "CronJob");
  return k;
}
// Cluster-scoped like namespaces and nodes, so HelmStore creates these with an empty namespace
// argument.
const Kind& CustomResourceDefinitions() {
  static const Kind k = Make("apiextensions.k8s.io", "v1", "customresourcedefinitions", false, "CustomResourceDefinition");
  return k;
}
}  // namespace kinds

void ToQuarn(const Kind& kind, const std::string& cluster, const Json& object, google::protobuf::Message& out) {
  FillFromKube(object, out);
  if (kind.mend) kind.mend(object, out);
  // Set last, so the caller's cluster replaces whatever the fill may have put there.
  SetCluster(out, cluster);
}

double ParseQuantity(const std::string& text) {
  // Case matters: "m" is a thousandth and "M" a million. "8Gi" ends in "i", so it cannot be taken
  // for the decimal "G".
  static const std::pair<const char*, double> kSuffixes[] = {
      {"Ki", 1024.0}, {"Mi", 1048576.0}, {"Gi", 1073741824.0}, {"Ti", 1099511627776.0},
      {"m", 0.001},   {"k", 1e3},        {"M", 1e6},           {"G", 1e9},
      {"T", 1e12}};
  for (const auto& [suffix, factor] : kSuffixes) {
    std::string s(suffix);
    // Text must be longer than the suffix, so a bare "m" falls through to the plain parse and
    // gives 0.
    if (text.size() > s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0) {
      double d = 0;
      // "250m" becomes 250 * 0.001 = 0.25 and "8Gi" becomes 8589934592; an unreadable number
      // before the suffix gives 0.
      return absl::SimpleAtod(text.substr(0, text.size() - s.size()), &d) ? d * factor : 0;
    }
  }
  double d = 0;
  // Exponent forms are read here too, so "1e3" is 1000.
  return absl::SimpleAtod(text, &d) ? d : 0;
}

}  // namespace vorn::sandbox::quarn
