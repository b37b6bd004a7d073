// The Metrics, Addon and Setting services: metric ranges, Helm repositories
// and GPU settings of a member cluster, whose cluster (and the namespace a
// metric query names) the authorization step has asked, a request naming
// no cluster aside. `Messages` names the request types of one API version.
#pragma once

#include <limits>
#include <memory>
#include <tuple>

#include "absl/status/status.h"
#include "pkg/integration/quarn/call_error.h"
#include "pkg/portune/biz/clusterresource/cluster_calls.h"
#include "pkg/ports/rpc_list.h"
#include "quarn.io/api/addon/v1alpha1/helmrepo.pb.h"
#include "quarn.io/api/clustersetting/v1alpha1/clustersetting.pb.h"
#include "quarn.io/api/v1alpha1/quarn_addon.client.h"
#include "quarn.io/api/v1alpha1/quarn_clustersetting.client.h"
#include "quarn.io/api/v1alpha1/quarn_veyra.client.h"
#include "quarn.io/api/veyra/v1alpha1/veyra.pb.h"

namespace vorn::portune::biz::clusterresource {

namespace veyra = ::quarn::io::api::veyra::v1alpha1;
namespace addon = ::quarn::io::api::addon::v1alpha1;
namespace clustersetting = ::quarn::io::api::clustersetting::v1alpha1;
using VeyraClient = ::quarn::io::api::v1alpha1::veyraClient;
using AddonClient = ::quarn::io::api::v1alpha1::AddonClient;
using ClusterSettingClient = ::quarn::io::api::v1alpha1::ClusterSettingClient;

// Messages supplies just the request type. The answer is the remote service's own message, so
// instances for different API versions answer in the same shape.
template <class Messages>
class MetricService {
 public:
  MetricService(std::shared_ptr<VeyraClient> veyra_client, std::shared_ptr<WorkspaceSDK> wscli)
      : veyra_client_(std::move(veyra_client)), wscli_(std::move(wscli)) {}

  absl::Status QueryPublicRangeUsages(CallContext& ctx, const typename Messages::PublicMetricRangeRequest& req,
                                      veyra::MetricRangeResponse& resp) {
    // An OK status is returned as it is. A failure keeps its code and gets the text in front:
    // Unavailable with "veyra down" becomes "get publicMetrics failed: rpc error: code =
    // Unavailable desc = veyra down".
    absl::Status st = ForwardRebuilt(ctx, *veyra_client_, &VeyraClient::QueryPublicRangeUsage, req, resp);
    if (st.ok()) return st;
    return integration::quarn::CallError(st, "get publicMetrics failed");
  }

  // The name paired with the handler is plural while the client method it calls is singular. They
  // belong to two different services and need not match.
  static auto Rpcs() {
    return std::tuple{ports::Rpc{"QueryPublicRangeUsages", &MetricService::QueryPublicRangeUsages}};
  }

 private:
  std::shared_ptr<VeyraClient> veyra_client_;
  std::shared_ptr<WorkspaceSDK> wscli_;
};

// Unlike its two neighbours, this service changes the request between rebuilding and sending it,
// so it calls Rebuild and Forward separately in place of ForwardRebuilt.
template <class Messages>
class AddonService {
 public:
  AddonService(std::shared_ptr<AddonClient> addon_client, std::shared_ptr<WorkspaceSDK> wscli)
      : addon_client_(std::move(addon_client)), wscli_(std::move(wscli)) {}

  // Always the whole list in one page, whatever page the caller asked for.
  absl::Status ListHelmRepos(CallContext& ctx, const typename Messages::ListHelmReposRequest& req,
                             addon::ListHelmReposResponse& resp) {
    // A request that cannot be rebuilt ends here, before any call goes out.
    auto q = Rebuild<addon::ListHelmReposRequest>(req);
    if (!q.ok()) return q.status();
    // The paging has to be set after the rebuild, which carries over the caller's own values. A
    // request for page 2 of size 10 goes out as page -1 of size 2147483647, with its other fields,
    // such as the fuzzy name, kept.
    q->set_page(-1);
    q->set_page_size(std::numeric_limits<int32_t>::max());
    return Forward(ctx, *addon_client_, &AddonClient::ListHelmRepos, *q, resp);
  }

  static auto Rpcs() {
    return std::tuple{ports::Rpc{"ListHelmRepos", &AddonService::ListHelmRepos}};
  }

 private:
  std::shared_ptr<AddonClient> addon_client_;
  std::shared_ptr<WorkspaceSDK> wscli_;
};

template <class Messages>
class SettingService {
 public:
  SettingService(std::shared_ptr<ClusterSettingClient> setting_client, std::shared_ptr<WorkspaceSDK> wscli)
      : setting_client_(std::move(setting_client)), wscli_(std::move(wscli)) {}

  // A failure goes back as ForwardRebuilt returns it, without the added text that metric failures
  // get.
  absl::Status ListGPUSetting(CallContext& ctx, const typename Messages::ListGPUSettingRequest& req,
                              clustersetting::ListGPUSettingResponse& resp) {
    return ForwardRebuilt(ctx, *setting_client_, &ClusterSettingClient::ListGPUSetting, req, resp);
  }

  static auto Rpcs() {
    return std::tuple{ports::Rpc{"ListGPUSetting", &SettingService::ListGPUSetting}};
  }

 private:
  std::shared_ptr<ClusterSettingClient> setting_client_;
  std::shared_ptr<WorkspaceSDK> wscli_;
};

}  // namespace vorn::portune::biz::clusterresource
