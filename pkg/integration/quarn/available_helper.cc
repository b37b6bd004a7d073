/*
 * Checks named workloads of one namespace by listing all its deployments, then all its daemon
 * sets, and looking each component up by name. The first component that is missing or not up ends
 * the check, so daemon sets are not even listed while a deployment fails. A kind with no
 * components costs no call, and with both lists empty the result is OK.
 */
#include "pkg/integration/quarn/available_helper.h"

#include <limits>

#include "absl/strings/str_cat.h"
#include "pkg/integration/quarn/call.h"
#include "pkg/integration/quarn/call_error.h"
#include "quarn.io/api/types/objectmeta.pb.h"
#include "quarn.io/api/v1alpha1/quarn_apps.client.h"

namespace vorn::integration::quarn {
namespace {

namespace apps = ::quarn::io::api::apps::v1alpha1;

// Every item on one page.
constexpr int32_t kAllPage = -1;
constexpr int32_t kAllPageSize = std::numeric_limits<int32_t>::max();

// A state number the enum has no name for gives an empty name, so its digits are shown instead and
// the error text never ends in empty quotes.
std::string StateName(int state) {
  const std::string& name = ::quarn::io::api::types::WorkloadState_Name(state);
  return name.empty() ? std::to_string(state) : name;
}

}  // namespace

absl::Status AvailableHelper::Available(const kubeclient::Context& ctx, const std::string& cluster,
                                        const std::string& ns) const {
  if (!deployments.empty()) {
    apps::ListDeploymentsRequest req;
    req.set_cluster(cluster);
    req.set_namespace_(ns);
    req.set_page(kAllPage);
    req.set_page_size(kAllPageSize);
    apps::ListDeploymentsResponse resp;
    // Carries the deadline and cancellation of ctx into the call; each listing gets its own.
    OutgoingCall call(ctx);
    if (absl::Status s = apps_cli->ListDeployments(call.get(), req, &resp); !s.ok()) {
      return CallError(s, absl::StrCat("failed to list deployment components by cluster '", cluster, "' namespace '",
                                       ns, "'"));
    }
    for (const Component& c : deployments) {
      const apps::Deployment* found = nullptr;
      for (const auto& d : resp.items()) {
        if (d.metadata().name() == c.name) {
          found = &d;
          break;
        }
      }
      // A component that is absent is NotFound, while one that exists but is not up is
      // Unavailable, so callers can tell the two apart by code.
      if (found == nullptr) return absl::NotFoundError(absl::StrCat("not found deployment '", c.name, "'"));
      const auto& st = found->status();
      // With 2 replicas and 1 ready, a component that requires all replicas is unavailable and one
      // that does not is available. With 0 replicas and 0 ready it is the other way round: the
      // counts match, but no replica is ready.
      bool unavailable = c.replicas_required ? st.readyreplicas() != st.replicas() : st.readyreplicas() == 0;
      if (unavailable) {
        return absl::UnavailableError(absl::StrCat("the deployment '", c.name, "' not available, status is '",
                                                   StateName(st.state()), "'"));
      }
    }
  }
  if (!daemon_sets.empty()) {
    apps::ListDaemonSetsRequest req;
    req.set_cluster(cluster);
    req.set_namespace_(ns);
    req.set_page(kAllPage);
    req.set_page_size(kAllPageSize);
    apps::ListDaemonSetsResponse resp;
    OutgoingCall call(ctx);
    if (absl::Status s = apps_cli->ListDaemonSets(call.get(), req, &resp); !s.ok()) {
      return CallError(s, absl::StrCat("failed to list daemonset components by cluster '", cluster, "' namespace '",
                                       ns, "'"));
    }
    for (const Component& c : daemon_sets) {
      const apps::DaemonSet* found = nullptr;
      for (const auto& d : resp.items()) {
        if (d.metadata().name() == c.name) {
          found = &d;
          break;
        }
      }
      if (found == nullptr) return absl::NotFoundError(absl::StrCat("not found daemonset '", c.name, "'"));
      const auto& st = found->status();
      // Same rule with the daemon set's counts: 2 scheduled and 1 available fails only when all
      // are required.
      bool unavailable = c.replicas_required ? st.desired_number_scheduled() != st.number_available()
                                             : st.number_available() == 0;
      if (unavailable) {
        return absl::UnavailableError(absl::StrCat("the daemonset '", c.name, "' not available, status is '",
                                                   StateName(st.state()), "'"));
      }
    }
  }
  return absl::OkStatus();
}

}  // namespace vorn::integration::quarn
