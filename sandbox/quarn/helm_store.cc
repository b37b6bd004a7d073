/*
 * Keeps charts, repositories and releases in maps under one mutex, and carries a release's effects
 * into the member cluster through clusters_. An install checks its input, creates the chart's
 * definitions, records the release and then creates the workloads; an upgrade of an existing
 * release skips the definitions, and an uninstall erases the record before deleting the workloads.
 * The mutex is not recursive and is released before calls into clusters_, so methods copy what
 * they need out of the maps and work on the copy. Workload failures are logged, not returned, so a
 * release can stand recorded without some of its objects.
 */
#include "sandbox/quarn/helm_store.h"

#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "glog/logging.h"
#include "pkg/kubeclient/machinery/status.h"
#include "sandbox/quarn/kinds.h"

namespace vorn::sandbox::quarn {

namespace addon = ::quarn::io::api::addon::v1alpha1;

namespace {

grpc::Status ReleaseNotFound() { return grpc::Status(grpc::StatusCode::NOT_FOUND, "release: not found"); }

// Matches on kind and apiVersion together; anything outside the listed kinds gives a default
// KubeResource, whose empty resource name is what callers test for. A missing apiVersion counts as
// v1, so a ConfigMap without one is still found, but a Deployment without one is not, as its kind
// is in the apps group.
KubeResource ResourceOf(const Json& object) {
  std::string api_version = object.value("apiVersion", "v1");
  std::string kind = object.value("kind", "");
  for (const Kind* k : {&kinds::Deployments(), &kinds::DaemonSets(), &kinds::StatefulSets(), &kinds::ReplicaSets(),
                        &kinds::Jobs(), &kinds::Pods(), &kinds::Services(), &kinds::ConfigMaps(), &kinds::Secrets()}) {
    if (k->resource.kind == kind && k->resource.ApiVersion() == api_version) return k->resource;
  }
  return KubeResource{};
}

}  // namespace

// A chart added under a name already held replaces the earlier contents. Releases keep only the
// chart's name, so uninstalling an older release then works from the new object list.
void HelmStore::AddChartWorkloads(ChartWorkloads chart) {
  std::lock_guard lock(mu_);
  std::string name = chart.chart;
  charts_[name] = std::move(chart);
}

void HelmStore::PutRepo(HelmRepo repo) {
  std::lock_guard lock(mu_);
  // A repository without a cluster lands under ("", name), the shared entry that GetRepo falls
  // back to.
  auto key = std::make_pair(repo.metadata().cluster(), repo.metadata().name());
  repos_[key] = std::move(repo);
}

std::optional<HelmRepo> HelmStore::GetRepo(const std::string& cluster, const std::string& name) const {
  std::lock_guard lock(mu_);
  // The cluster's own repository wins over the shared one. With ("", "stable") and ("east",
  // "stable") stored, "east" gets its own and "west" gets the shared one.
  for (const auto& key : {std::make_pair(cluster, name), std::make_pair(std::string(), name)}) {
    if (auto it = repos_.find(key); it != repos_.end()) {
      HelmRepo r = it->second;
      // Only the copy is stamped, so a shared repository reads as belonging to the asking cluster
      // while the stored record keeps its empty cluster.
      r.mutable_metadata()->set_cluster(cluster);
      return r;
    }
  }
  return std::nullopt;
}

std::vector<HelmRepo> HelmStore::Repos(const std::string& cluster) const {
  std::vector<std::string> names;
  {
    // The lock must end with this block, because GetRepo below takes the same mutex and would
    // deadlock.
    std::lock_guard lock(mu_);
    for (const auto& [key, r] : repos_) {
      if (key.first.empty() || key.first == cluster) names.push_back(key.second);
    }
  }
  // A name held both by the cluster and as shared is collected twice. Sorting puts the two side by
  // side, which std::unique needs to drop one; GetRepo then picks the cluster's own.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::vector<HelmRepo> out;
  for (const auto& n : names) {
    if (auto r = GetRepo(cluster, n)) out.push_back(std::move(*r));
  }
  return out;
}

grpc::Status HelmStore::RefreshRepo(const std::string& cluster, const std::string& name, HelmRepo& out) {
  // Checked ahead of the repository, since GetRepo would hand out a shared one even for a cluster
  // name that does not exist.
  if (!clusters_.Get(cluster)) return grpc::Status(grpc::StatusCode::NOT_FOUND, absl::StrCat("cluster ", cluster, " not found"));
  auto repo = GetRepo(cluster, name);
  if (!repo) return grpc::Status(grpc::StatusCode::NOT_FOUND, absl::StrCat("helmrepo ", name, " not found"));
  repo->mutable_status()->set_phase(addon::ACTIVE);
  repo->mutable_status()->set_download_time(absl::ToUnixSeconds(absl::Now()));
  out = *repo;
  return grpc::Status::OK;
}

void HelmStore::PutRelease(HelmRelease release) {
  std::lock_guard lock(mu_);
  Key key{release.metadata().cluster(), release.metadata().namespace_(), release.metadata().name()};
  releases_[key] = std::move(release);
}

// Runs before a release is recorded, and can itself change the cluster by creating the namespace.
// The chart name is not checked here: a chart with no entry in charts_ still installs, as a record
// without objects.
grpc::Status HelmStore::Prepare(const ReleaseInstall& in) {
  if (in.release.empty()) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "release name is required");
  if (in.namespace_.empty()) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "namespace is required");
  if (!clusters_.Get(in.cluster)) {
    return grpc::Status(grpc::StatusCode::NOT_FOUND, absl::StrCat("cluster ", in.cluster, " not found"));
  }
  if (!GetRepo(in.cluster, in.repo)) {
    return grpc::Status(grpc::StatusCode::NOT_FOUND, absl::StrCat("helmrepo ", in.repo, " not found"));
  }
  auto ns = clusters_.Get(in.cluster, kinds::Namespaces().resource, "", in.namespace_);
  if (ns.ok()) return grpc::Status::OK;
  // Creation is tried only when the lookup failed with not-found and the caller asked for it;
  // otherwise the lookup's own error goes back.
  if (!kubeclient::IsApiNotFound(ns.status()) || !in.create_namespace) return ToGrpcStatus(ns.status());
  Json body = {{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", in.namespace_}}}};
  auto made = clusters_.Create(in.cluster, kinds::Namespaces().resource, "", body);
  // Already-exists counts as success, because another caller may have made the namespace since the
  // lookup above.
  if (!made.ok() && !kubeclient::IsApiAlreadyExists(made.status())) return ToGrpcStatus(made.status());
  return grpc::Status::OK;
}

namespace {

// Builds a record in the deployed state. A first_deployed of 0 means a first install, and the
// current time then fills the creation, first and last deployment times; an upgrade passes the old
// value, so only last_deployed moves.
HelmRelease MakeRelease(const ReleaseInstall& in, int32_t version, int64_t first_deployed) {
  int64_t now = absl::ToUnixSeconds(absl::Now());
  HelmRelease r;
  auto* meta = r.mutable_metadata();
  meta->set_name(in.release);
  meta->set_namespace_(in.namespace_);
  meta->set_cluster(in.cluster);
  meta->set_creationtimestamp(first_deployed ? first_deployed : now);
  auto* spec = r.mutable_spec();
  spec->set_name(in.release);
  spec->set_namespace_(in.namespace_);
  spec->set_version(version);
  spec->set_values(in.values);
  spec->set_helm_major_version(3);
  spec->mutable_chart()->mutable_metadata()->set_name(in.chart);
  spec->mutable_chart()->mutable_metadata()->set_version(in.version);
  spec->mutable_info()->set_first_deployed(first_deployed ? first_deployed : now);
  spec->mutable_info()->set_last_deployed(now);
  spec->mutable_info()->set_status(addon::deployed);
  spec->mutable_info()->set_description(version == 1 ? "Install complete" : "Upgrade complete");
  r.mutable_status()->mutable_summary()->set_state(addon::deployed);
  return r;
}

}  // namespace

grpc::Status HelmStore::Install(const ReleaseInstall& in) {
  if (auto st = Prepare(in); !st.ok()) return st;
  const Key key{in.cluster, in.namespace_, in.release};
  // Takes no lock itself, so it must be called with mu_ held. A record in the uninstalled state
  // does not block the name and is overwritten; Uninstall erases records, so such a state can only
  // come in through PutRelease.
  auto in_use = [&] {
    auto it = releases_.find(key);
    return it != releases_.end() && it->second.status().summary().state() != addon::uninstalled;
  };
  auto name_in_use = [] { return grpc::Status(grpc::StatusCode::ALREADY_EXISTS, "cannot re-use a name that is still in use"); };
  {
    // This early check keeps a taken name from adding definitions to the cluster.
    std::lock_guard lock(mu_);
    if (in_use()) return name_in_use();
  }
  // The definitions go first, so the release's objects of those kinds can be made.
  if (auto st = CreateDefinitions(in); !st.ok()) return st;
  {
    std::lock_guard lock(mu_);
    // Asked again because the lock was released while the definitions were made. Check and write
    // share this locked block, so of two installs racing for one name only the first is recorded
    // and the other gets the error.
    if (in_use()) return name_in_use();
    releases_[key] = MakeRelease(in, 1, 0);
  }
  CreateWorkloads(in);
  return grpc::Status::OK;
}

grpc::Status HelmStore::Upgrade(const ReleaseInstall& in, bool install) {
  std::optional<HelmRelease> current = Get(in.cluster, in.namespace_, in.release);
  // Install runs Prepare itself, so this branch comes before the call below.
  if (!current) return install ? Install(in) : ReleaseNotFound();
  if (auto st = Prepare(in); !st.ok()) return st;
  {
    std::lock_guard lock(mu_);
    // Replaces the whole record, carrying over only the version count and the first deployment
    // time: version 3 first deployed at 1000 becomes version 4, still first deployed at 1000.
    releases_[Key{in.cluster, in.namespace_, in.release}] =
        MakeRelease(in, current->spec().version() + 1, current->spec().info().first_deployed());
  }
  // For objects the cluster already holds, this writes the chart's status but leaves their spec
  // alone.
  CreateWorkloads(in);
  return grpc::Status::OK;
}

grpc::Status HelmStore::Uninstall(const std::string& cluster, const std::string& ns, const std::string& name) {
  std::string chart;
  {
    std::lock_guard lock(mu_);
    auto it = releases_.find(Key{cluster, ns, name});
    if (it == releases_.end()) return ReleaseNotFound();
    // Read before the erase, as the record is the only link from the release to the chart whose
    // objects must go.
    chart = it->second.spec().chart().metadata().name();
    releases_.erase(it);
  }
  DeleteWorkloads(cluster, ns, chart);
  return grpc::Status::OK;
}

std::optional<HelmRelease> HelmStore::Get(const std::string& cluster, const std::string& ns, const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = releases_.find(Key{cluster, ns, name});
  if (it == releases_.end()) return std::nullopt;
  return it->second;
}

std::vector<HelmRelease> HelmStore::List(const std::string& cluster, const std::string& ns) const {
  std::lock_guard lock(mu_);
  std::vector<HelmRelease> out;
  for (const auto& [key, r] : releases_) {
    // The map is ordered by cluster, namespace and name, so the result comes out sorted by
    // namespace and then name.
    if (std::get<0>(key) == cluster && (ns.empty() || std::get<1>(key) == ns)) out.push_back(r);
  }
  return out;
}

grpc::Status HelmStore::CreateDefinitions(const ReleaseInstall& in) {
  std::vector<Json> crds;
  {
    std::lock_guard lock(mu_);
    auto it = charts_.find(in.chart);
    // A chart nobody registered has no definitions to make, which is not an error.
    if (it == charts_.end()) return grpc::Status::OK;
    crds = it->second.crds;
  }
  // One the cluster holds already is kept as it is, never replaced.
  for (Json crd : crds) {
    const Json meta = crd.value("metadata", Json::object());
    // Taken before crd is moved into Create, for use in the error text. It stays Json so that a
    // name that is missing or not a string shows as blank instead of throwing.
    const Json name = meta.is_object() ? meta.value("name", Json()) : Json();
    auto made = clusters_.Create(in.cluster, kinds::CustomResourceDefinitions().resource, "", std::move(crd));
    if (!made.ok() && !kubeclient::IsApiAlreadyExists(made.status())) {
      grpc::Status st = ToGrpcStatus(made.status());
      const std::string shown = name.is_string() ? name.get<std::string>() : "";
      // The first failure stops the loop. Definitions made before it stay in the cluster, and
      // Install returns without recording the release.
      return grpc::Status(st.error_code(), absl::StrCat("failed to install CRD ", shown, ": ", st.error_message()));
    }
  }
  return grpc::Status::OK;
}

void HelmStore::CreateWorkloads(const ReleaseInstall& in) {
  if (!auto_ready_) return;
  std::vector<Json> objects;
  {
    std::lock_guard lock(mu_);
    auto it = charts_.find(in.chart);
    if (it == charts_.end()) return;
    objects = it->second.objects;
  }
  for (Json o : objects) {
    KubeResource r = ResourceOf(o);
    if (r.resource.empty()) {
      LOG(WARNING) << "chart " << in.chart << ": no such kind " << o.value("kind", "");
      continue;
    }
    // Indexing adds a null entry when metadata is missing, and the next line turns that into an
    // object so the fields below can be set.
    Json& meta = o["metadata"];
    if (!meta.is_object()) meta = Json::object();
    // An object that names its own namespace keeps it, even when it differs from the release's.
    // DeleteWorkloads applies the same rule to find the object again.
    if (meta.value("namespace", "").empty()) meta["namespace"] = in.namespace_;
    std::string ns = meta["namespace"];
    meta["labels"]["app.kubernetes.io/managed-by"] = "Helm";
    meta["annotations"]["meta.helm.sh/release-name"] = in.release;
    meta["annotations"]["meta.helm.sh/release-namespace"] = in.namespace_;
    // Set aside because status is written by a separate update after the create, in the way
    // Kubernetes treats it as a subresource.
    Json status = o.value("status", Json());
    auto made = clusters_.Create(in.cluster, r, ns, o);
    if (!made.ok() && kubeclient::IsApiAlreadyExists(made.status())) {
      // Fetches the live object, so the status update below starts from what the cluster holds and
      // not from the chart's copy.
      made = clusters_.Get(in.cluster, r, ns, meta.value("name", ""));
    }
    if (!made.ok()) {
      LOG(WARNING) << "chart " << in.chart << ": " << made.status().message();
      continue;
    }
    // Objects without a status in the chart, as is usual for a ConfigMap, are finished once
    // created.
    if (!status.is_null()) {
      (*made)["status"] = status;
      if (auto st = clusters_.Update(in.cluster, r, ns, *made, /*status=*/true); !st.ok()) {
        LOG(WARNING) << "chart " << in.chart << ": " << st.status().message();
      }
    }
  }
}

void HelmStore::DeleteWorkloads(const std::string& cluster, const std::string& ns, const std::string& chart) {
  if (!auto_ready_) return;
  std::vector<Json> objects;
  {
    std::lock_guard lock(mu_);
    auto it = charts_.find(chart);
    if (it == charts_.end()) return;
    objects = it->second.objects;
  }
  for (const Json& o : objects) {
    KubeResource r = ResourceOf(o);
    if (r.resource.empty()) continue;
    // Without metadata the chart gives no name to delete by.
    if (!o.contains("metadata") || !o["metadata"].is_object()) continue;
    std::string obj_ns = o["metadata"].value("namespace", ns);
    if (obj_ns.empty()) obj_ns = ns;
    auto st = clusters_.Delete(cluster, r, obj_ns, o["metadata"].value("name", ""));
    // Not-found is expected when the object was removed by other means, so it is not logged.
    if (!st.ok() && !kubeclient::IsApiNotFound(st)) LOG(WARNING) << "chart " << chart << ": " << st.message();
  }
}

}  // namespace vorn::sandbox::quarn
