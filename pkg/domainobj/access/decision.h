// The one answer to "may this caller do this there": a question names the
// workspace (0 or below: any of the caller's), the cluster, the namespace
// and the kind of operation, and is decided against the caller's grants.
// Refusals are PermissionDenied with the texts callers and clients match.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "pkg/domainobj/access/grants.h"
#include "pkg/domainobj/keys/call_reach.h"

namespace vorn::domainobj::access {

using Operation = keys::AccessOperation;

struct Question {
  int64_t workspace_id = 0;
  std::string_view cluster;
  std::string_view namespace_name;  // "" when the request names none
  Operation op = Operation::kReadNamespaced;
  // The call acts in a cluster (a cloud shell): naming none, it names one
  // that no workspace holds.
  bool acts_in_cluster = false;
};

// OK, or PermissionDenied:
//   "cannot to access the <cluster> cluster in <workspace> workspace" when no
//     asked workspace holds the cluster, or a cluster-scoped write meets a
//     cluster reached only through namespaces, or a call acting in a
//     cluster names none (the cluster text for the empty name);
//   "cannot to access the <namespace> namespace in <cluster> clsuter" when
//     the cluster is held but not whole and the namespace is not granted;
//   "cannot to access the <namespace> namespace in any visible clsuters" for
//     a namespace without a cluster that no held cluster reaches.
// A named workspace whose roles do not grant the call (one with an own
// record, Grants::OwnRecordOfInert) reaches nothing, but its own record
// gives the text, so the answer does not tell whether its roles grant the
// call; where that record would reach, the cluster text naming it.
absl::Status Decide(const Grants& grants, const Question& question);

// The questions of one call, the first refusal ending it. A question only
// a named workspace's own record reaches refuses once the rest have been
// asked: the text is the one the call gets where its roles grant it.
absl::Status DecideEach(const Grants& grants, const std::vector<Question>& questions);

// The clusters a list of clusters shows: those the workspace holds, whole
// or through namespaces (for 0 or below each asked workspace's in turn, a
// cluster once per workspace that holds it), a global role aside.
std::vector<std::string> HeldClusters(const Grants& grants, int64_t workspace_id);

// The clusters whose objects a list of the caller's clusters shows: those
// HeldClusters gives; nullopt when no cluster filter applies (an
// unrestricted caller whose asked workspaces hold nothing).
std::optional<std::vector<std::string>> VisibleClusters(const Grants& grants, int64_t workspace_id);

// Every cluster and namespace is shown: an unrestricted caller who names
// no workspace.
bool SeesEveryCluster(const Grants& grants, int64_t workspace_id);

// Which objects of one cluster a cluster-wide list shows: all of them for an
// unrestricted caller or a cluster held whole, else those of the namespaces
// granted one by one (none when the cluster is not held).
class ListFilter {
 public:
  static ListFilter All() { return ListFilter(true, {}); }
  static ListFilter Of(const Grants& grants, int64_t workspace_id, std::string_view cluster);
  // What the asked workspaces themselves hold of the cluster, a global role
  // aside (a list of a workspace's own namespaces); empty when they hold
  // nothing of it.
  static std::optional<ListFilter> HeldBy(const Grants& grants, int64_t workspace_id, std::string_view cluster);

  bool ShowsAll() const { return all_; }
  // The namespaces shown when not all are.
  const std::set<std::string, std::less<>>& Namespaces() const { return namespaces_; }
  bool Shows(std::string_view namespace_name) const {
    return all_ || namespaces_.find(namespace_name) != namespaces_.end();
  }
  // Drops the items whose namespace (`namespace_of(item)`) is not shown,
  // keeping the others in their order; any container with erase(first,
  // last), a message's repeated field included.
  template <class Items, class NamespaceOf>
  void KeepShown(Items& items, NamespaceOf namespace_of) const {
    if (all_) return;
    items.erase(std::remove_if(items.begin(), items.end(), [&](const auto& item) { return !Shows(namespace_of(item)); }),
                items.end());
  }

 private:
  ListFilter(bool all, std::set<std::string, std::less<>> namespaces) : all_(all), namespaces_(std::move(namespaces)) {}

  bool all_;
  std::set<std::string, std::less<>> namespaces_;
};

}  // namespace vorn::domainobj::access
