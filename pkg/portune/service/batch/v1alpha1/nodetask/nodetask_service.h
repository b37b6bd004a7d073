// The NodeUpgradeJobs and ImagePrePullJobs services of
// vorn.io.api.batch.v1alpha1.
#pragma once

#include <string>
#include <string_view>

#include "batch/v1alpha1/node_task_imagepull.pb.h"
#include "batch/v1alpha1/node_task_upgrade.pb.h"
#include "pkg/portune/biz/nodetask/job_service.h"
#include "pkg/portune/biz/nodetask/prepull_job_kind.h"
#include "pkg/portune/biz/nodetask/upgrade_job_conversion.h"
#include "pkg/portune/servicetable/service_table.h"

namespace vorn::portune::service::batch::v1alpha1 {

namespace batchpb = ::vorn::io::api::batch::v1alpha1;

// Everything NodeTaskService needs to handle upgrade jobs: the message types, the names used for
// storage and in errors, and the conversions to and from stored JSON.
struct NodeUpgradeJobKind {
  using Job = batchpb::NodeUpgradeJob;
  using CreateRequest = batchpb::NodeUpgradeJobCreateRequest;
  using NameRequest = batchpb::NodeUpgradeJobNameRequest;
  using ListRequest = batchpb::NodeUpgradeJobListRequest;
  using ListResponse = batchpb::NodeUpgradeJobListResponse;
  // Worked out at compile time from the proto package, with the same argument as
  // ImagePrePullJobKind below, so both kinds agree.
  static constexpr bool kWorkspaceScoped = servicetable::PackageChecksReach("vorn.io.api.batch.v1alpha1");
  static constexpr bool kBatchDelete = false;
  static constexpr std::string_view kResource = "nodeupgradejobs";
  // Used in single-job errors, kMany in list errors: "failed to get edgeunit u1 node upgrade job
  // up-a" against "failed to list edgeunit u1 node upgrade jobs".
  static constexpr std::string_view kOne = "node upgrade job";
  static constexpr std::string_view kMany = "node upgrade jobs";
  static std::string ToCRJSON(const Job* job) { return biz::nodetask::ConvNodeUpgradeJobToCRJSON(job); }
  // Gives a status because stored text may not convert, for example on a malformed status time;
  // one such job fails a whole List.
  static absl::StatusOr<Job> ToView(std::string_view text) { return biz::nodetask::ConvNodeUpgradeJobToView(text); }
};

// Holds message types only; the ImagePrePullJobKind template takes them as its parameter.
struct ImagePrePullJobMessages {
  using Job = batchpb::ImagePrePullJob;
  using CreateRequest = batchpb::ImagePrePullJobCreateRequest;
  using NameRequest = batchpb::ImagePrePullJobNameRequest;
  using ListRequest = batchpb::ImagePrePullJobListRequest;
  using ListResponse = batchpb::ImagePrePullJobListResponse;
};
// Its requests' workspace ids are ignored.
using ImagePrePullJobKind =
    biz::nodetask::ImagePrePullJobKind<ImagePrePullJobMessages, servicetable::PackageChecksReach("vorn.io.api.batch.v1alpha1")>;

using NodeUpgradeJobService = biz::nodetask::NodeTaskService<NodeUpgradeJobKind>;
using ImagePrePullJobService = biz::nodetask::NodeTaskService<ImagePrePullJobKind>;

}  // namespace vorn::portune::service::batch::v1alpha1
