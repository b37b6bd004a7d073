// The image pre-pull jobs as the service engine sees them, for either API
// version: `M` names the version's ImagePrePullJob, ImagePrePullJobCreateRequest,
// ImagePrePullJobNameRequest, ImagePrePullJobListRequest and
// ImagePrePullJobListResponse as Job, CreateRequest, NameRequest,
// ListRequest and ListResponse.
#pragma once

#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "pkg/portune/biz/nodetask/prepull_job_conversion.h"

namespace vorn::portune::biz::nodetask {

template <class M, bool kScoped>
struct ImagePrePullJobKind : M {
  using Job = typename M::Job;
  static constexpr bool kWorkspaceScoped = kScoped;
  static constexpr bool kBatchDelete = true;
  static constexpr std::string_view kResource = "imageprepulljobs";
  static constexpr std::string_view kOne = "ImagePrePullJob";
  static constexpr std::string_view kMany = "ImagePrePullJobs";
  static constexpr std::string_view kBatchWord = "ImagePrePull";
  static std::string ToCRJSON(const Job* job) { return ConvImagePrePullJobToCRJSON(job); }
  static absl::StatusOr<Job> ToView(std::string_view text) { return ConvImagePrePullJobToView<Job>(text); }
};

}  // namespace vorn::portune::biz::nodetask
