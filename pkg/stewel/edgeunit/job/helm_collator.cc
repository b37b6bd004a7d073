/*
 * Clears finished Helm-operation jobs out of one unit's member cluster, one pass for each tick of
 * the base class. A pass looks up the unit to learn its cluster, gathers the jobs page by page,
 * then deletes those that pass the namespace, phase and name checks. Failures of the lookup or a
 * listing end the pass and are logged by Pass, while a failed deletion is logged on the spot and
 * the loop goes on. When the unit no longer exists the job stops itself.
 */
#include "pkg/stewel/edgeunit/job/helm_collator.h"

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "pkg/integration/quarn/call.h"
#include "pkg/integration/quarn/call_error.h"
#include "pkg/kubeclient/machinery/status.h"
#include "quarn.io/api/v1alpha1/quarn_batch.client.h"

namespace vorn::stewel::edgeunit::job {
namespace {

namespace qapps = ::quarn::io::api::apps::v1alpha1;
namespace qbatch = ::quarn::io::api::batch::v1alpha1;
namespace qtypes = ::quarn::io::api::types;

constexpr char kHelmOperationPrefix[] = "helm-operation";
constexpr char kKubeedgeNamespace[] = "kubeedge";
// Stops a listing that never ends (a peer that keeps answering full pages).
constexpr int32_t kMaxListPages = 10000;

}  // namespace

// The base is initialised before the members, so deps.clock is read while deps is still whole;
// only then is deps moved into deps_.
HelmCollatorJob::HelmCollatorJob(std::string edgeunit_name, JobDependencies deps, std::chrono::nanoseconds interval,
                                 controller::Logger logger)
    : TickerJob(deps.clock, interval),
      edgeunit_name_(std::move(edgeunit_name)),
      deps_(std::move(deps)),
      logger_(std::move(logger)) {}

void HelmCollatorJob::Pass(std::stop_token stop) {
  // A pass cut short by the job's stop failed nothing.
  if (auto st = RemoveHelmOperateJob(stop); !st.ok() && !stop.stop_requested()) {
    logger_.Error(st, "failed to remove helm operates");
  }
}

absl::Status HelmCollatorJob::RemoveHelmOperateJob(std::stop_token stop) {
  // The stop token travels in this context, so a stop also reaches the calls made with it.
  const kubeclient::Context kctx{stop, std::nullopt};
  auto eu = deps_.client->Get(kctx, edgeunit_name_);
  if (!eu.ok()) {
    if (kubeclient::IsApiNotFound(eu.status())) {
      logger_.Info("not found edgeunit, stop the timer");
      // Only requests the stop: this may run on the job's own task, which cannot wait for itself.
      // The ticker loop ends once the pass returns.
      Stop();
      return absl::OkStatus();
    }
    return absl::Status(eu.status().code(), absl::StrCat("failed to get edgeunit ", edgeunit_name_, ": ",
                                                         std::string(eu.status().message())));
  }
  const std::string& cluster = eu->spec.cluster_ref;

  // Every page first, then the deletions, so that deleting does not shift
  // the pages still to be read.
  std::vector<qbatch::Job> jobs;
  // The stop is checked before each page; a listing cut short still leads to OK, and the deletion
  // loop below then breaks at once.
  for (int32_t page = kListJobPage; page < kListJobPage + kMaxListPages && !stop.stop_requested(); ++page) {
    qapps::ListClusterWorkloadsRequest req;
    req.set_cluster(cluster);
    req.set_page(page);
    req.set_page_size(kListJobPageSize);
    req.set_sort_by(qtypes::created_at);
    req.set_sort_dir(qtypes::asc);
    qbatch::ListJobsResponse resp;
    integration::quarn::OutgoingCall call(kctx);
    if (auto st = deps_.quarn->batch_client->ListJobs(call.get(), req, &resp); !st.ok()) {
      return integration::quarn::CallError(st, absl::StrCat("failed to list jobs in the cluster ", cluster));
    }
    for (auto& j : *resp.mutable_items()) jobs.push_back(std::move(j));
    // A short page or the last reported page ends the listing: 70 jobs take three pages of 30, 30
    // and 10, while 60 jobs end at page 2 because the service reports 2 pages.
    if (resp.items_size() < kListJobPageSize || page >= resp.pagination().pages()) break;
  }

  const std::string& vorn_namespace = deps_.vorn_namespace;
  for (const auto& job : jobs) {
    if (stop.stop_requested()) break;
    const std::string& ns = job.metadata().namespace_();
    const std::string& name = job.metadata().name();
    auto logger = logger_.WithValues({{"cluster", cluster}, {"namespace", ns}, {"job_name", name}});
    if (ns != kKubeedgeNamespace && ns != vorn_namespace) {
      logger.V(3, "skip to delete k8s job", {{"namespace", ns}});
      continue;
    }
    const auto phase = job.status().phase();
    const std::string status = qbatch::JobStatus::JobState_Name(phase);
    // Only finished jobs may go; deleting one in another phase could cut off a Helm operation
    // still under way.
    if (phase != qbatch::JobStatus::Completed && phase != qbatch::JobStatus::Failed) {
      logger.V(3, "skip to delete k8s job", {{"status", status}});
      continue;
    }
    if (!absl::StartsWith(name, kHelmOperationPrefix)) {
      logger.V(3, "skip to delete k8s job, it's not helm operation job");
      continue;
    }
    logger.Info("delete the k8s job", {{"status", status}});
    qbatch::DeleteJobRequest del;
    del.set_cluster(cluster);
    del.set_namespace_(ns);
    del.set_name(name);
    google::protobuf::Empty empty;
    integration::quarn::OutgoingCall call(kctx);
    // A job that cannot be deleted does not hold up the others; it is met again on the next pass.
    if (auto st = deps_.quarn->batch_client->DeleteJob(call.get(), del, &empty); !st.ok() && !stop.stop_requested()) {
      logger.Error(integration::quarn::CallError(st), "failed to delete the k8s job");
    }
  }
  return absl::OkStatus();
}

}  // namespace vorn::stewel::edgeunit::job
