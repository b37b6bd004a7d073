/*
 * Fetches one custom resource by cluster, group, version, resource and name, and hands back the
 * answer with its JSON still undecoded, so each caller picks the message to read it into. No
 * namespace is set, because node groups are cluster-scoped. The name is not checked here.
 */
#include "pkg/portune/biz/nodegroup/nodegroup_reads.h"

#include "pkg/integration/quarn/call.h"
#include "pkg/portune/biz/nodegroup/quarn_failure.h"

namespace vorn::portune::biz::nodegroup {

namespace apiext = ::quarn::io::api::apiextensions::v1alpha1;

absl::StatusOr<apiext::GetCustomResourceJSONResponse> GetNodeGroup(
    const domainobj::keys::CallContext& ctx, ::quarn::io::api::v1alpha1::ApiextensionsClient& cli,
    const integration::crds::GroupVersionResource& gvr, const std::string& cluster, const std::string& name) {
  apiext::GetCustomResourceJSONRequest q;
  q.set_cluster(cluster);
  q.set_group(gvr.group);
  q.set_version(gvr.version);
  q.set_resource(gvr.resource);
  q.set_name(name);
  apiext::GetCustomResourceJSONResponse answer;
  integration::quarn::OutgoingCall call(ctx);
  absl::Status st = cli.GetCustomResourceJSON(call.get(), q, &answer);
  if (!st.ok()) return integration::quarn::CallError(st, "get NodeGroup failed");
  return answer;
}

}  // namespace vorn::portune::biz::nodegroup
