/*
 * Decides questions against a caller's grants and works out from the same grants what lists may
 * show. Decide and DecideEach first look for the own record of a named inert workspace, which can
 * only yield a refusal, and without one they pass the question to DecideHeld. The listing
 * functions read what Workspaces() and Of() hold and leave the inert records aside. No state is
 * kept between calls and the grants are not changed.
 */
#include "pkg/domainobj/access/decision.h"

#include <optional>

#include "absl/strings/str_format.h"

namespace vorn::domainobj::access {
namespace {

absl::Status ClusterRefused(const Question& q) {
  // The id is printed as asked, so a question with workspace 0 reads "in 0 workspace".
  return absl::PermissionDeniedError(
      absl::StrFormat("cannot to access the %s cluster in %d workspace", q.cluster, q.workspace_id));
}

// The decision on what the workspaces hold.
absl::Status DecideHeld(const Grants& grants, const Question& q) {
  if (grants.Unrestricted()) return absl::OkStatus();
  if (q.cluster.empty() && q.acts_in_cluster) return ClusterRefused(q);
  if (!q.cluster.empty()) {
    const std::optional<ClusterGrant> grant = grants.Of(q.workspace_id, q.cluster);
    if (!grant) return ClusterRefused(q);
    // Must come before the namespace check: alpha held only through red refuses a cluster-scoped
    // write with the cluster text, even if the write names red.
    if (q.op == Operation::kWriteClusterScoped && !grant->whole) return ClusterRefused(q);
    // With no namespace named, a grant on one namespace of the cluster is enough.
    if (q.namespace_name.empty() || grant->Reaches(q.namespace_name)) return absl::OkStatus();
    return absl::PermissionDeniedError(
        absl::StrFormat("cannot to access the %s namespace in %s clsuter", q.namespace_name, q.cluster));
  }
  if (q.namespace_name.empty()) return absl::OkStatus();
  for (const auto& [id, clusters] : grants.Workspaces()) {
    if (q.workspace_id > 0 && id != q.workspace_id) continue;
    for (const auto& [name, grant] : clusters) {
      if (grant.Reaches(q.namespace_name)) return absl::OkStatus();
    }
  }
  return absl::PermissionDeniedError(
      absl::StrFormat("cannot to access the %s namespace in any visible clsuters", q.namespace_name));
}

// A question in a named workspace whose roles do not grant the call.
struct InertAnswer {
  absl::Status refusal;
  bool record_reaches = false;  // its own record would have let it through
};

std::optional<InertAnswer> InertAnswerOf(const Grants& grants, const Question& q) {
  if (grants.Unrestricted() || q.workspace_id <= 0) return std::nullopt;
  const Grants* own = grants.OwnRecordOfInert(q.workspace_id);
  if (own == nullptr) return std::nullopt;
  absl::Status st = DecideHeld(*own, q);
  // A pass by the record is turned into the cluster refusal, since the workspace's roles do not
  // act here.
  if (st.ok()) return InertAnswer{.refusal = ClusterRefused(q), .record_reaches = true};
  return InertAnswer{.refusal = std::move(st)};
}

}  // namespace

absl::Status Decide(const Grants& grants, const Question& q) {
  if (std::optional<InertAnswer> inert = InertAnswerOf(grants, q)) return inert->refusal;
  return DecideHeld(grants, q);
}

absl::Status DecideEach(const Grants& grants, const std::vector<Question>& questions) {
  std::optional<absl::Status> reached_by_record;
  for (const Question& q : questions) {
    if (std::optional<InertAnswer> inert = InertAnswerOf(grants, q)) {
      if (!inert->record_reaches) return inert->refusal;
      // Set aside rather than returned, so a later question can refuse with its own text: for red
      // then blue on a record holding only red, blue's namespace text wins.
      if (!reached_by_record) reached_by_record = inert->refusal;
      continue;
    }
    if (absl::Status st = DecideHeld(grants, q); !st.ok()) return st;
  }
  return reached_by_record.value_or(absl::OkStatus());
}

std::vector<std::string> HeldClusters(const Grants& grants, int64_t workspace_id) {
  std::vector<std::string> clusters;
  for (const auto& [id, held] : grants.Workspaces()) {
    if (workspace_id > 0 && id != workspace_id) continue;
    for (const auto& [cluster, grant] : held) clusters.push_back(cluster);
  }
  return clusters;
}

std::optional<std::vector<std::string>> VisibleClusters(const Grants& grants, int64_t workspace_id) {
  std::vector<std::string> clusters = HeldClusters(grants, workspace_id);
  if (clusters.empty() && grants.Unrestricted()) return std::nullopt;
  return clusters;
}

bool SeesEveryCluster(const Grants& grants, int64_t workspace_id) {
  return workspace_id <= 0 && grants.Unrestricted();
}

std::optional<ListFilter> ListFilter::HeldBy(const Grants& grants, int64_t workspace_id, std::string_view cluster) {
  std::optional<ClusterGrant> grant = grants.Of(workspace_id, cluster);
  if (!grant) return std::nullopt;
  if (grant->whole) return All();
  // Of returned a copy, so its namespaces can be moved out without touching the grants.
  return ListFilter(false, std::move(grant->namespaces));
}

ListFilter ListFilter::Of(const Grants& grants, int64_t workspace_id, std::string_view cluster) {
  // Tested first, as an unrestricted caller whose workspace holds nothing would otherwise get the
  // empty filter below.
  if (grants.Unrestricted()) return All();
  std::optional<ListFilter> held = HeldBy(grants, workspace_id, cluster);
  return held ? std::move(*held) : ListFilter(false, {});
}

}  // namespace vorn::domainobj::access
