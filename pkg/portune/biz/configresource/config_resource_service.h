// The ConfigMaps and Secrets services: config maps and secrets of member
// clusters. Creates and updates carry the product's own typed object, sent
// on as its own JSON form (byte values in base64); everything else is
// forwarded as it came. The cluster and each namespace a request names (its
// own and, for writes, its object's) the authorization step has asked, a
// request naming no cluster aside; a list across the cluster is narrowed
// here. `Kind` is ConfigMapKind or
// SecretKind; `Messages` names the request types of one API version.
#pragma once

#include <memory>
#include <tuple>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "pkg/integration/quarn/resources_json.h"
#include "pkg/portune/biz/clusterresource/cluster_calls.h"
#include "pkg/portune/biz/configresource/config_kinds.h"
#include "pkg/ports/rpc_list.h"

namespace vorn::portune::biz::configresource {

using clusterresource::CallContext;
using clusterresource::WorkspaceSDK;

template <class Kind, class Messages>
class ConfigResourceService {
 public:
  ConfigResourceService(std::shared_ptr<CoreClient> core_client, std::shared_ptr<WorkspaceSDK> wscli)
      : core_client_(std::move(core_client)), wscli_(std::move(wscli)) {}

  // Shows a caller the namespaces it may see.
  absl::Status ListCluster(CallContext& ctx, const typename Messages::ListClusterRequest& req,
                           typename Kind::ListClusterResponse& resp) {
    return clusterresource::ListInCluster(ctx, *wscli_, *core_client_, Kind::kListCluster, req, resp, "");
  }

  absl::Status List(CallContext& ctx, const typename Messages::ListRequest& req, typename Kind::ListResponse& resp) {
    return clusterresource::ListInCluster(ctx, *wscli_, *core_client_, Kind::kList, req, resp, req.namespace_());
  }

  absl::Status Get(CallContext& ctx, const typename Messages::GetRequest& req, typename Kind::Object& resp) {
    return clusterresource::ForwardRebuilt(ctx, *core_client_, Kind::kGet, req, resp, clusterresource::Answer::kAsSent);
  }

  absl::Status Delete(CallContext& ctx, const typename Messages::DeleteRequest& req, google::protobuf::Empty& resp) {
    if (absl::Status st = clusterresource::NeedName(req.name(), Kind::kWord); !st.ok()) return st;
    return clusterresource::ForwardRebuilt(ctx, *core_client_, Kind::kDelete, req, resp);
  }

  absl::Status Create(CallContext& ctx, const typename Messages::CreateRequest& req,
                      typename Kind::CreateResponse& resp) {
    auto data = Encode(Kind::Body(req));
    if (!data.ok()) return data.status();
    typename Kind::CreateRequest q;
    q.set_cluster(req.cluster());
    q.set_namespace_(req.namespace_());
    q.set_data(*data);
    return clusterresource::Forward(ctx, *core_client_, Kind::kCreate, q, resp);
  }

  // The name in the path is not compared with the one in the object.
  absl::Status Update(CallContext& ctx, const typename Messages::UpdateRequest& req,
                      typename Kind::UpdateResponse& resp) {
    auto data = Encode(Kind::Body(req));
    if (!data.ok()) return data.status();
    typename Kind::UpdateRequest q;
    q.set_cluster(req.cluster());
    q.set_namespace_(req.namespace_());
    q.set_name(req.name());
    q.set_data(*data);
    return clusterresource::Forward(ctx, *core_client_, Kind::kUpdate, q, resp);
  }

  static auto Rpcs() {
    return std::tuple{ports::Rpc{Kind::kListClusterRPC, &ConfigResourceService::ListCluster},
                      ports::Rpc{Kind::kListRPC, &ConfigResourceService::List},
                      ports::Rpc{Kind::kGetRPC, &ConfigResourceService::Get},
                      ports::Rpc{Kind::kCreateRPC, &ConfigResourceService::Create},
                      ports::Rpc{Kind::kUpdateRPC, &ConfigResourceService::Update},
                      ports::Rpc{Kind::kDeleteRPC, &ConfigResourceService::Delete}};
  }

 private:

  static absl::StatusOr<std::string> Encode(const google::protobuf::Message& body) {
    auto json = integration::quarn::ParseResourcesToJSON(body);
    if (!json.ok()) {
      return absl::InternalError(absl::StrCat(Kind::kWord, " resource parse error: ", json.status().message()));
    }
    return json;
  }

  std::shared_ptr<CoreClient> core_client_;
  std::shared_ptr<WorkspaceSDK> wscli_;
};

template <class Messages>
using ConfigMapService = ConfigResourceService<ConfigMapKind, typename Messages::ConfigMaps>;
template <class Messages>
using SecretService = ConfigResourceService<SecretKind, typename Messages::Secrets>;

}  // namespace vorn::portune::biz::configresource
