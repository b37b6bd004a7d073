// The Pods and Events services: pods and events of member clusters, as the
// container-management service lists them. `Messages` names the request
// types of one API version. The cluster and namespace each request names
// the authorization step has asked (a request naming no cluster is asked
// here); a list across the cluster is narrowed here to the namespaces the
// caller may see.
#pragma once

#include <memory>
#include <tuple>

#include "absl/status/status.h"
#include "pkg/portune/biz/clusterresource/cluster_calls.h"
#include "pkg/ports/rpc_list.h"
#include "quarn.io/api/core/v1alpha1/event.pb.h"
#include "quarn.io/api/core/v1alpha1/pod.pb.h"
#include "quarn.io/api/v1alpha1/quarn_core.client.h"

namespace vorn::portune::biz::clusterresource {

namespace qcore = ::quarn::io::api::core::v1alpha1;

template <class Messages>
class PodService {
 public:
  PodService(std::shared_ptr<CoreClient> core_client, std::shared_ptr<WorkspaceSDK> wscli)
      : core_client_(std::move(core_client)), wscli_(std::move(wscli)) {}

  absl::Status ListPods(CallContext& ctx, const typename Messages::ListPodsRequest& req, qcore::ListPodsResponse& resp) {
    return ListInCluster(ctx, *wscli_, *core_client_, &CoreClient::ListPods, req, resp, req.namespace_());
  }
  absl::Status GetPod(CallContext& ctx, const typename Messages::GetPodRequest& req, qcore::Pod& resp) {
    return ForwardRebuilt(ctx, *core_client_, &CoreClient::GetPod, req, resp, Answer::kAsSent);
  }
  absl::Status DeletePod(CallContext& ctx, const typename Messages::DeletePodRequest& req,
                         google::protobuf::Empty& resp) {
    if (absl::Status st = NeedName(req.name(), "pod"); !st.ok()) return st;
    return ForwardRebuilt(ctx, *core_client_, &CoreClient::DeletePod, req, resp);
  }

  static auto Rpcs() {
    return std::tuple{ports::Rpc{"ListPods", &PodService::ListPods},
                      ports::Rpc{"GetPod", &PodService::GetPod},
                      ports::Rpc{"DeletePod", &PodService::DeletePod}};
  }

 private:
  std::shared_ptr<CoreClient> core_client_;
  std::shared_ptr<WorkspaceSDK> wscli_;
};

template <class Messages>
class EventService {
 public:
  EventService(std::shared_ptr<CoreClient> core_client, std::shared_ptr<WorkspaceSDK> wscli)
      : core_client_(std::move(core_client)), wscli_(std::move(wscli)) {}

  absl::Status ListEvents(CallContext& ctx, const typename Messages::ListEventsRequest& req,
                          qcore::ListEventsResponse& resp) {
    return ListInCluster(ctx, *wscli_, *core_client_, &CoreClient::ListEvents, req, resp, req.namespace_());
  }

  static auto Rpcs() {
    return std::tuple{ports::Rpc{"ListEvents", &EventService::ListEvents}};
  }

 private:
  std::shared_ptr<CoreClient> core_client_;
  std::shared_ptr<WorkspaceSDK> wscli_;
};

}  // namespace vorn::portune::biz::clusterresource
