// The workspace-scoped ImagePrePullJobs service of
// vorn.io.api.batch.v1alpha2 (it has no node upgrade jobs).
#pragma once

#include "batch/v1alpha2/nodetask/nodetask_imagepull.pb.h"
#include "pkg/portune/biz/nodetask/job_service.h"
#include "pkg/portune/biz/nodetask/prepull_job_kind.h"
#include "pkg/portune/servicetable/service_table.h"

namespace vorn::portune::service::batch::v1alpha2 {

namespace nodetaskpb = ::vorn::io::api::batch::v1alpha2::nodetask;

// Binds the shared NodeTaskService template to this version's messages. ImagePrePullJobKind takes
// this struct together with the result of PackageChecksReach as a template argument, so that call
// must remain a constant expression. The package string has no trailing nodetask part, because it
// names the service's package and not that of the messages.
struct ImagePrePullJobMessages {
  using Job = nodetaskpb::ImagePrePullJob;
  using CreateRequest = nodetaskpb::ImagePrePullJobCreateRequest;
  using NameRequest = nodetaskpb::ImagePrePullJobNameRequest;
  using ListRequest = nodetaskpb::ImagePrePullJobListRequest;
  using ListResponse = nodetaskpb::ImagePrePullJobListResponse;
};
using ImagePrePullJobKind =
    biz::nodetask::ImagePrePullJobKind<ImagePrePullJobMessages, servicetable::PackageChecksReach("vorn.io.api.batch.v1alpha2")>;

using ImagePrePullJobService = biz::nodetask::NodeTaskService<ImagePrePullJobKind>;

}  // namespace vorn::portune::service::batch::v1alpha2
