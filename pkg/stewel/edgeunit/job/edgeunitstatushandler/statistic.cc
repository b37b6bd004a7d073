/*
 * Counts the edge nodes, the labelled deployments and their pods in a unit's member cluster and
 * carries the numbers into the unit's status. Handle makes both listings, fills the counters and
 * raises the modified flag when a number differs from the status it was given; the caller then
 * reads the error and the flag and has the counters copied over. The available and pod counters
 * are added to and never reset, so one handler object serves one pass.
 */
#include <limits>

#include "absl/strings/str_cat.h"
#include "pkg/integration/quarn/call.h"
#include "pkg/integration/quarn/call_error.h"
#include "pkg/stewel/edgeunit/job/edgeunitstatushandler/handler.h"
#include "quarn.io/api/v1alpha1/quarn_apps.client.h"
#include "quarn.io/api/v1alpha1/quarn_core.client.h"

namespace vorn::stewel::edgeunit::job::edgeunitstatushandler {
namespace {

namespace v1beta1 = ::vorn::api::crds::core::v1beta1;
namespace quarn = integration::quarn;
namespace qcore = ::quarn::io::api::core::v1alpha1;
namespace qapps = ::quarn::io::api::apps::v1alpha1;
namespace qtypes = ::quarn::io::api::types;

constexpr char kEdgeNodeLabel[] = "node-role.kubernetes.io/edge";
constexpr char kVornAppLabel[] = "vorn.io/app";
// One page this large stands in for a paging loop; the available counts are taken from the
// returned items and would fall short if the answer were cut.
constexpr int32_t kAllItems = std::numeric_limits<int32_t>::max();

// The label present with an empty value.
std::string EqualsEmpty(const std::string& key) { return key + "="; }

class StatisticAsyncHandler final : public AsyncHandler {
 public:
  explicit StatisticAsyncHandler(std::shared_ptr<const quarn::Client> quarn) : quarn_(std::move(quarn)) {}

  void Handle(const Context& ctx, const EdgeUnit& unit) override {
    // Any other phase ends here with err_ OK and modified_ false, and the member cluster is not
    // asked.
    if (unit.status.phase != v1beta1::kEdgeUnitRunning) return;
    auto logger = ctx.logger.WithName("statistic-async-handler");
    const std::string& cluster = unit.spec.cluster_ref;

    // Both listings must succeed before anything is counted; a failure leaves the counters at zero
    // and modified_ false, with the reason in err_.
    qcore::ListNodesRequest nodes_req;
    nodes_req.set_cluster(cluster);
    nodes_req.set_page(-1);
    nodes_req.set_page_size(kAllItems);
    nodes_req.set_label_selector(EqualsEmpty(kEdgeNodeLabel));
    qcore::ListNodesResponse nodes;
    {
      quarn::OutgoingCall call(ctx.Kube());
      if (auto st = quarn_->core_client->ListNodes(call.get(), nodes_req, &nodes); !st.ok()) {
        err_ = quarn::CallError(st, absl::StrCat("failed to list nodes with cluster ", cluster));
        return;
      }
    }
    qapps::ListClusterDeploymentsRequest deps_req;
    deps_req.set_cluster(cluster);
    deps_req.set_page(-1);
    deps_req.set_page_size(kAllItems);
    deps_req.set_label_selector(EqualsEmpty(kVornAppLabel));
    qapps::ListDeploymentsResponse deployments;
    {
      quarn::OutgoingCall call(ctx.Kube());
      if (auto st = quarn_->apps_client->ListClusterDeployments(call.get(), deps_req, &deployments); !st.ok()) {
        err_ = quarn::CallError(st, absl::StrCat("failed to list deployments with cluster ", cluster));
        return;
      }
    }

    total_nodes_ = nodes.pagination().total();
    for (const auto& n : nodes.items()) {
      // The total comes from the pagination data, the available count from the items; a node in
      // another phase counts only in the total.
      if (n.status().status().phase() == qcore::Ready) ++available_nodes_;
    }
    const auto& s = unit.status;
    if (total_nodes_ != s.total_nodes || available_nodes_ != s.available_nodes) {
      logger.V(3, "node statistics has changed, set modified flag");
      modified_ = true;
    }
    total_deployments_ = deployments.pagination().total();
    for (const auto& d : deployments.items()) {
      // A deployment outside the Running state with 2 replicas, 1 of them available, adds 0
      // available deployments, 2 pods and 1 available pod.
      if (d.status().state() == qtypes::Running) ++available_deployments_;
      total_pods_ += d.status().replicas();
      available_pods_ += d.status().availablereplicas();
    }
    if (total_deployments_ != s.total_deployments || available_deployments_ != s.available_deployments) {
      logger.V(3, "deployment statistics has changed, set modified flag");
      modified_ = true;
    }
    if (total_pods_ != s.total_pods || available_pods_ != s.available_pods) {
      logger.V(3, "pod statistics has changed, set modified flag");
      modified_ = true;
    }
  }
  absl::Status HandleError() const override { return err_; }
  bool Modified() const override { return modified_; }
  // Writes every number, changed or not, because modified_ does not tell which pair differed.
  void SetEdgeUnitStatus(const Context&, EdgeUnit& unit) override {
    auto& s = unit.status;
    s.total_nodes = total_nodes_;
    s.available_nodes = available_nodes_;
    s.total_deployments = total_deployments_;
    s.available_deployments = available_deployments_;
    s.total_pods = total_pods_;
    s.available_pods = available_pods_;
  }

 private:
  std::shared_ptr<const quarn::Client> quarn_;
  absl::Status err_;
  bool modified_ = false;
  int32_t total_nodes_ = 0, available_nodes_ = 0, total_deployments_ = 0, available_deployments_ = 0, total_pods_ = 0,
          available_pods_ = 0;
};

}  // namespace

std::unique_ptr<AsyncHandler> NewStatisticAsyncHandler(std::shared_ptr<const quarn::Client> quarn) {
  return std::make_unique<StatisticAsyncHandler>(std::move(quarn));
}

}  // namespace vorn::stewel::edgeunit::job::edgeunitstatushandler
