// Helm repositories and releases as stored records, per member cluster.
// Installing a release of a known chart creates the chart's definitions that
// the member cluster lacks, and leaves them on uninstall, as Helm does with a
// chart's crds/. With auto-ready on, it also creates the workloads a real
// install would, already ready; and uninstalling removes them.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <grpcpp/support/status.h>

#include "quarn.io/api/addon/v1alpha1/helmrelease.pb.h"
#include "quarn.io/api/addon/v1alpha1/helmrepo.pb.h"
#include "sandbox/quarn/member_clusters.h"

namespace vorn::sandbox::quarn {

using HelmRelease = ::quarn::io::api::addon::v1alpha1::HelmRelease;
using HelmRepo = ::quarn::io::api::addon::v1alpha1::HelmRepo;

// What installing one chart makes: Kubernetes objects, with their status,
// and the chart's CustomResourceDefinitions.
struct ChartWorkloads {
  std::string chart;
  std::vector<Json> objects;
  std::vector<Json> crds;
};

struct ReleaseInstall {
  std::string cluster;
  std::string namespace_;
  std::string repo;
  std::string chart;
  std::string version;
  std::string release;
  std::string values;
  bool create_namespace = false;
};

class HelmStore {
 public:
  explicit HelmStore(MemberClusters& clusters) : clusters_(clusters) {}

  void SetAutoReady(bool on) { auto_ready_ = on; }
  void AddChartWorkloads(ChartWorkloads chart);

  // A repository of metadata.cluster, or of every cluster when that is empty.
  void PutRepo(HelmRepo repo);
  std::optional<HelmRepo> GetRepo(const std::string& cluster, const std::string& name) const;
  std::vector<HelmRepo> Repos(const std::string& cluster) const;
  // Marks the repository's index as fetched now.
  grpc::Status RefreshRepo(const std::string& cluster, const std::string& name, HelmRepo& out);

  // Stores a release as given (seeds and tests).
  void PutRelease(HelmRelease release);
  grpc::Status Install(const ReleaseInstall& install);
  // Upgrades, or installs when `install` is set and the release is absent.
  grpc::Status Upgrade(const ReleaseInstall& upgrade, bool install);
  grpc::Status Uninstall(const std::string& cluster, const std::string& ns, const std::string& name);
  std::optional<HelmRelease> Get(const std::string& cluster, const std::string& ns, const std::string& name) const;
  // ns "" lists every namespace.
  std::vector<HelmRelease> List(const std::string& cluster, const std::string& ns) const;

 private:
  using Key = std::tuple<std::string, std::string, std::string>;  // cluster, namespace, name
  grpc::Status Prepare(const ReleaseInstall& install);
  grpc::Status CreateDefinitions(const ReleaseInstall& install);
  void CreateWorkloads(const ReleaseInstall& install);
  void DeleteWorkloads(const std::string& cluster, const std::string& ns, const std::string& chart);

  MemberClusters& clusters_;
  bool auto_ready_ = false;
  mutable std::mutex mu_;
  std::map<std::string, ChartWorkloads> charts_;
  std::map<std::pair<std::string, std::string>, HelmRepo> repos_;  // (cluster or "", name)
  std::map<Key, HelmRelease> releases_;
};

}  // namespace vorn::sandbox::quarn
