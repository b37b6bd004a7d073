// The workspace-scoped ImagePrePullJobs service of
// vorn.io.api.batch.v1alpha2 (it has no node upgrade jobs).
#pragma once

#include <string>
#include <string_view>

#include "batch/v1alpha2/nodetask/nodetask_imagepull.pb.h"
#include "pkg/portune/biz/nodetask/job_service.h"
#include "pkg/portune/biz/nodetask/prepull_job_conversion.h"

namespace vorn::portune::service::batch::v1alpha2 {

namespace nodetaskpb = ::vorn::io::api::batch::v1alpha2::nodetask;

struct ImagePrePullJobKind {
  using Job = nodetaskpb::ImagePrePullJob;
  using CreateRequest = nodetaskpb::ImagePrePullJobCreateRequest;
  using NameRequest = nodetaskpb::ImagePrePullJobNameRequest;
  using ListRequest = nodetaskpb::ImagePrePullJobListRequest;
  using ListResponse = nodetaskpb::ImagePrePullJobListResponse;
  static constexpr bool kWorkspaceScoped = true;
  static constexpr bool kBatchDelete = true;
  static constexpr std::string_view kResource = "imageprepulljobs";
  static constexpr std::string_view kOne = "ImagePrePullJob";
  static constexpr std::string_view kMany = "ImagePrePullJobs";
  static constexpr std::string_view kBatchWord = "ImagePrePull";
  static std::string ToCRJSON(const Job* job) { return biz::nodetask::ConvImagePrePullJobToCRJSON(job); }
  static absl::StatusOr<Job> ToView(std::string_view text) {
    return biz::nodetask::ConvImagePrePullJobToView<Job>(text);
  }
};

using ImagePrePullJobService = biz::nodetask::NodeTaskService<ImagePrePullJobKind>;

}  // namespace vorn::portune::service::batch::v1alpha2
