// Image pre-pull jobs between the API's record, of either version (`Job`:
// the version's ImagePrePullJob, the same fields in both), and the
// resource's JSON text.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "pkg/integration/kube/meta_conversions.h"
#include "pkg/portune/biz/nodetask/job_resources.h"
#include "pkg/portune/biz/nodetask/node_status_conversion.h"

namespace vorn::portune::biz::nodetask {

// "" for no job. The desired state always holds an imagePrePullTemplate (empty
// without one); a job without status writes an empty status object.
template <class Job>
std::string ConvImagePrePullJobToCRJSON(const Job* job) {
  if (job == nullptr) return "";
  ImagePrePullJobCR cr;
  // Unset metadata goes in as null, not as the empty default message its getter would return, so
  // the helper can tell the two apart.
  cr.metadata = integration::kube::ToKubeMetadata(job->has_metadata() ? &job->metadata() : nullptr);
  if (job->has_spec() && job->spec().has_imageprepulltemplate()) {
    const auto& t = job->spec().imageprepulltemplate();
    ImagePrePullTemplateCR& to = cr.image_pre_pull_template;
    // The repeated fields are copied in order and duplicates are kept; nothing is checked against
    // the nodes or images that exist.
    to.images.assign(t.images().begin(), t.images().end());
    to.node_names.assign(t.nodenames().begin(), t.nodenames().end());
    // An unset selector must stay distinct from an empty one, because in Kubernetes an empty
    // selector matches everything. The getter returns an empty message in both cases, hence the
    // has_ check and the null.
    to.label_selector = integration::kube::ToKubeLabelSelector(t.has_labelselector() ? &t.labelselector() : nullptr);
    // 1 becomes "mem"; a number without a name, such as 7, is written as "7" and not dropped, so
    // the list keeps its length.
    for (int item : t.checkitems()) to.check_items.push_back(ConvCheckItemToCR(item));
    to.failure_tolerate = t.failuretolerate();
    to.concurrency = t.concurrency();
    // Assigned even when 0, so with a template the optional always holds a value. The cast wraps a
    // negative number, -1 becoming 4294967295, and the opposite cast in ConvImagePrePullJobToView
    // turns that back into -1.
    to.timeout_seconds = static_cast<uint32_t>(t.timeoutseconds());
    to.image_secrets = t.imagesecret();
    to.retry_times = t.retrytimes();
  }
  // The service's Create copies only metadata and spec into the job it converts, so a create never
  // enters this branch.
  if (job->has_status()) {
    const auto& st = job->status();
    ImagePrePullJobStatusCR& to = cr.status;
    to.state = ConvTaskStateToCR(st.state());
    to.event = st.event();
    to.action = ConvActionToCR(st.action());
    to.reason = st.reason();
    // A time never set is 0 and is written as the epoch's text, not as ""; it reads back as 0
    // either way.
    to.time = FormatTaskTime(st.time());
    for (const auto& n : st.status()) {
      ImageNodeEntryCR entry;
      // The node's own progress is always set here, though the resource may lack it, which the
      // reading side has to allow for.
      entry.node_status = ConvNodeStatusToCR(n);
      for (const auto& i : n.imagestatus()) {
        entry.image_status.push_back(
            {.image = i.image(), .state = ConvImageStatusToCR(i.state()), .reason = i.reason()});
      }
      to.status.push_back(std::move(entry));
    }
  }
  return WriteImagePrePullJobJSON(cr);
}

// The answer always holds spec, its template and status. Errors, in the
// order checked: "failed to unmarshal the json string to the
// ImagePrePullJob: …", "failed to convert the node task status to the view:
// failed to parse node <name> status time <text>: …", "failed to parse
// status time <text>: …".
template <class Job>
absl::StatusOr<Job> ConvImagePrePullJobToView(std::string_view text) {
  auto cr = ReadImagePrePullJobJSON(text);
  if (!cr.ok()) {
    return absl::InternalError(
        absl::StrCat("failed to unmarshal the json string to the ImagePrePullJob: ", cr.status().message()));
  }
  // Nodes are converted before the job's own time is parsed. With bad times in both, the caller
  // gets the node's error; swapping the steps would change which one is reported.
  Job job;
  auto& status = *job.mutable_status();
  for (const ImageNodeEntryCR& entry : cr->status.status) {
    auto& node = *status.add_status();
    // Stands in for an entry without node progress: its empty texts read as state 0, action 0 and
    // time 0, and its image states are still converted. Both branches below are const lvalues of
    // one type, so `from` refers to the entry without copying it.
    const NodeTaskStatusCR none;
    const NodeTaskStatusCR& from = entry.node_status ? *entry.node_status : none;
    // One unreadable node time fails the whole job, so a List that meets such a job fails as well.
    if (auto st = ConvNodeStatusToView(from, node); !st.ok()) {
      return absl::InternalError(
          absl::StrCat("failed to convert the node task status to the view: failed to parse node ", from.node_name,
                       " status time ", from.time, ": ", st.message()));
    }
    for (const ImageStatusCR& i : entry.image_status) {
      auto& image = *node.add_imagestatus();
      using ImageState = std::remove_cvref_t<decltype(image.state())>;
      image.set_image(i.image);
      // Protobuf's C++ enum setters take no plain int. The enum type is deduced from the getter
      // because each API version has its own, and the template must name neither.
      image.set_state(static_cast<ImageState>(ConvImageStatusToView(i.state)));
      image.set_reason(i.reason);
    }
  }
  const ImagePrePullJobStatusCR& st = cr->status;
  // A job that has not reported yet has no time; the field then keeps its default 0 instead of
  // failing in the parser.
  if (!st.time.empty()) {
    auto time = ParseTaskTime(st.time);
    if (!time.ok()) {
      return absl::InternalError(absl::StrCat("failed to parse status time ", st.time, ": ", time.status().message()));
    }
    status.set_time(*time);
  }
  // Both type fields come from constants, whatever the resource's text says about itself.
  job.set_apiversion(std::string(kNodeTaskAPIVersion));
  job.set_kind("ImagePrePullJob");
  // When the helper gives nothing back, metadata stays unset, so has_metadata() is false on the
  // answer.
  if (auto meta = integration::kube::ToProtoMetadata(&cr->metadata)) *job.mutable_metadata() = std::move(*meta);

  const ImagePrePullTemplateCR& t = cr->image_pre_pull_template;
  auto& to = *job.mutable_spec()->mutable_imageprepulltemplate();
  using CheckItem = std::remove_cvref_t<decltype(to.checkitems(0))>;
  for (const auto& i : t.images) to.add_images(i);
  for (const auto& n : t.node_names) to.add_nodenames(n);
  // The selector is set only where the resource holds one, which keeps "none" and "empty" apart on
  // the way back too.
  if (auto selector = integration::kube::ToProtoLabelSelector(t.label_selector ? &*t.label_selector : nullptr)) {
    *to.mutable_labelselector() = std::move(*selector);
  }
  for (const auto& c : t.check_items) to.add_checkitems(static_cast<CheckItem>(ConvCheckItemToView(c)));
  to.set_failuretolerate(t.failure_tolerate);
  to.set_concurrency(t.concurrency);
  to.set_timeoutseconds(static_cast<int32_t>(t.timeout_seconds.value_or(0)));
  to.set_imagesecret(t.image_secrets);
  to.set_retrytimes(t.retry_times);

  using TaskState = std::remove_cvref_t<decltype(status.state())>;
  using TaskAction = std::remove_cvref_t<decltype(status.action())>;
  // An empty state text reads as 0, the number of "Init", and an empty action as 0, the number of
  // "Success". A job without progress therefore shows both, and the action alone does not prove
  // that anything ran.
  status.set_state(static_cast<TaskState>(ConvTaskStateToView(st.state)));
  status.set_event(st.event);
  status.set_action(static_cast<TaskAction>(ConvActionToView(st.action)));
  status.set_reason(st.reason);
  return job;
}

}  // namespace vorn::portune::biz::nodetask
