/*
 * Converts node upgrade jobs in both directions between the API message and the resource's JSON
 * text, going through the plain NodeUpgradeJobCR struct each way. Writing copies field by field
 * and has no way to report an error. Reading does the steps that can fail first, then fills in
 * metadata, spec and the remaining status fields. A field added to the job has to be carried in
 * both functions, or it is lost on a round trip.
 */
#include "pkg/portune/biz/nodetask/upgrade_job_conversion.h"

#include "absl/strings/str_cat.h"
#include "pkg/integration/kube/meta_conversions.h"
#include "pkg/portune/biz/nodetask/job_resources.h"
#include "pkg/portune/biz/nodetask/node_status_conversion.h"

namespace vorn::portune::biz::nodetask {

std::string ConvNodeUpgradeJobToCRJSON(const batch1::NodeUpgradeJob* job) {
  if (job == nullptr) return "";
  NodeUpgradeJobCR cr;
  // Absence is passed on as a null pointer, because the message's getter would hand back a default
  // instance and hide the difference.
  cr.metadata = integration::kube::ToKubeMetadata(job->has_metadata() ? &job->metadata() : nullptr);
  if (job->has_spec()) {
    const auto& s = job->spec();
    cr.spec.version = s.version();
    // This assignment sets the optional field even for 0, so a resource read without a timeout
    // holds an explicit 0 in the struct once it is converted back.
    cr.spec.timeout_seconds = static_cast<uint32_t>(s.timeoutseconds());
    cr.spec.node_names.assign(s.nodenames().begin(), s.nodenames().end());
    cr.spec.label_selector =
        integration::kube::ToKubeLabelSelector(s.has_labelselector() ? &s.labelselector() : nullptr);
    cr.spec.image = s.image();
    cr.spec.concurrency = s.concurrency();
    cr.spec.check_items.assign(s.checkitems().begin(), s.checkitems().end());
    cr.spec.failure_tolerate = s.failuretolerate();
  }
  if (job->has_status()) {
    const auto& st = job->status();
    cr.status.state = ConvTaskStateToCR(st.state());
    cr.status.current_version = st.currentversion();
    cr.status.historic_version = st.historicversion();
    cr.status.event = st.event();
    cr.status.action = ConvActionToCR(st.action());
    cr.status.reason = st.reason();
    cr.status.time = FormatTaskTime(st.time());
    for (const auto& n : st.status()) cr.status.node_status.push_back(ConvNodeStatusToCR(n));
  }
  return WriteNodeUpgradeJobJSON(cr);
}

absl::StatusOr<batch1::NodeUpgradeJob> ConvNodeUpgradeJobToView(std::string_view text) {
  auto cr = ReadNodeUpgradeJobJSON(text);
  if (!cr.ok()) {
    return absl::InternalError(
        absl::StrCat("failed to unmarshal the json string to the NodeUpgradeJob: ", cr.status().message()));
  }
  batch1::NodeUpgradeJob job;
  // This reference stays good while metadata and spec are filled in below, since they are separate
  // submessages of the same job.
  auto& status = *job.mutable_status();
  for (const auto& n : cr->status.node_status) {
    // Each entry is converted in place in a freshly added element. The first one that fails ends
    // the whole conversion, and the half-filled job is dropped with it.
    if (auto st = ConvNodeStatusToView(n, *status.add_status()); !st.ok()) {
      return absl::InternalError(absl::StrCat("failed to convert the node task status to the view: ", st.message()));
    }
  }
  // An empty text means no time was recorded and is not an error. It skips the parser and leaves
  // the message's time at its default.
  if (!cr->status.time.empty()) {
    auto time = ParseTaskTime(cr->status.time);
    if (!time.ok()) {
      return absl::InternalError(
          absl::StrCat("failed to parse status time ", cr->status.time, ": ", time.status().message()));
    }
    status.set_time(*time);
  }
  job.set_apiversion(std::string(kNodeTaskAPIVersion));
  job.set_kind("NodeUpgradeJob");
  if (auto meta = integration::kube::ToProtoMetadata(&cr->metadata)) *job.mutable_metadata() = std::move(*meta);

  const NodeUpgradeJobSpecCR& s = cr->spec;
  auto& spec = *job.mutable_spec();
  spec.set_version(s.version);
  // A missing timeout and an explicit 0 both come out as 0, so readers of the message cannot tell
  // them apart.
  spec.set_timeoutseconds(static_cast<int32_t>(s.timeout_seconds.value_or(0)));
  for (const auto& n : s.node_names) spec.add_nodenames(n);
  if (auto selector = integration::kube::ToProtoLabelSelector(s.label_selector ? &*s.label_selector : nullptr)) {
    *spec.mutable_labelselector() = std::move(*selector);
  }
  spec.set_image(s.image);
  spec.set_concurrency(s.concurrency);
  for (const auto& c : s.check_items) spec.add_checkitems(c);
  spec.set_failuretolerate(s.failure_tolerate);

  const NodeUpgradeJobStatusCR& st = cr->status;
  status.set_state(static_cast<batch1::TaskState>(ConvTaskStateToView(st.state)));
  status.set_currentversion(st.current_version);
  status.set_historicversion(st.historic_version);
  status.set_event(st.event);
  status.set_action(static_cast<batch1::TaskAction>(ConvActionToView(st.action)));
  status.set_reason(st.reason);
  return job;
}

}  // namespace vorn::portune::biz::nodetask
