/*
 * Sends create, get, list and delete requests for one kind of custom resource. Each method builds
 * its request, has FillTarget address it, and makes one client call with an OutgoingCall built
 * from the caller's context. The answer lands in the caller's message, and the client's status is
 * returned as it is.
 */
#include "pkg/portune/biz/nodetask/job_calls.h"

#include "google/protobuf/empty.pb.h"
#include "pkg/integration/quarn/call.h"
#include "pkg/portune/biz/nodetask/job_resources.h"

namespace vorn::portune::biz::nodetask {

// A template because the four request types are separate generated classes that merely share these
// setter names.
template <class Request>
void JobCalls::FillTarget(Request& r, const std::string& cluster) const {
  r.set_cluster(cluster);
  // Group and version go separately here, while the object text carries them joined as
  // kNodeTaskAPIVersion; Kubernetes expects the two to agree, so change them together.
  r.set_group(std::string(kNodeTaskGroup));
  r.set_version(std::string(kNodeTaskVersion));
  r.set_resource(resource_);
}

absl::Status JobCalls::Create(const CallContext& ctx, const std::string& cluster, const std::string& data,
                              apiext::CreateClusterCustomResourceResponse& answer) const {
  apiext::CreateClusterCustomResourceRequest q;
  FillTarget(q, cluster);
  q.set_data(data);
  // A named local, so that what get() returns stays valid until the call is over.
  integration::quarn::OutgoingCall call(ctx);
  return cli_->CreateClusterCustomResource(call.get(), q, &answer);
}

absl::Status JobCalls::Get(const CallContext& ctx, const std::string& cluster, const std::string& name,
                           apiext::GetClusterCustomResourceJSONResponse& answer) const {
  apiext::GetClusterCustomResourceJSONRequest q;
  FillTarget(q, cluster);
  q.set_name(name);
  integration::quarn::OutgoingCall call(ctx);
  return cli_->GetClusterCustomResourceJSON(call.get(), q, &answer);
}

absl::Status JobCalls::List(const CallContext& ctx, const std::string& cluster, int32_t page, int32_t page_size,
                            apiext::ListClusterCustomResourcesResponse& answer) const {
  apiext::ListClusterCustomResourcesRequest q;
  FillTarget(q, cluster);
  q.set_page(page);
  q.set_page_size(page_size);
  q.set_sort_by(::quarn::io::api::types::created_at);
  q.set_sort_dir(::quarn::io::api::types::desc);
  q.set_show_detail(true);
  integration::quarn::OutgoingCall call(ctx);
  return cli_->ListClusterCustomResources(call.get(), q, &answer);
}

absl::Status JobCalls::Delete(const CallContext& ctx, const std::string& cluster, const std::string& name) const {
  apiext::DeleteClusterCustomResourceRequest q;
  FillTarget(q, cluster);
  q.set_name(name);
  // The client needs somewhere to put the reply, but it has no fields; the status is the whole
  // result.
  google::protobuf::Empty answer;
  integration::quarn::OutgoingCall call(ctx);
  return cli_->DeleteClusterCustomResource(call.get(), q, &answer);
}

}  // namespace vorn::portune::biz::nodetask
