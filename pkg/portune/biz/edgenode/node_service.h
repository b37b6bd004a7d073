// The Nodes service: the nodes of a member cluster that runs an edge unit,
// through the container-management service, except deletion, which goes to
// the member cluster's Kubernetes API. `Messages` names one API version's
// messages. The authorization step asks the cluster each request names
// before any call (nodes are cluster-scoped: reads need the cluster held,
// updates, cordons and deletes held whole or shared).
#pragma once

#include <memory>
#include <tuple>

#include "absl/status/status.h"
#include "google/protobuf/empty.pb.h"
#include "pkg/domainobj/access/call_reach.h"
#include "pkg/integration/kube/edge_unit_informer.h"
#include "pkg/integration/quarn/call.h"
#include "pkg/integration/quarn/call_error.h"
#include "pkg/integration/userresources/workspace_resources.h"
#include "pkg/portune/biz/edgenode/node_deletion.h"
#include "pkg/portune/biz/edgeunit/master_node.h"
#include "pkg/ports/rpc_list.h"
#include "pkg/utils/protocopy/rebuild_as.h"
#include "quarn.io/api/core/v1alpha1/node.pb.h"
#include "quarn.io/api/v1alpha1/quarn_core.client.h"

namespace vorn::portune::biz::edgenode {

namespace corepb = ::quarn::io::api::core::v1alpha1;
using QuarnCore = ::quarn::io::api::v1alpha1::CoreClient;

// What the handlers call out through. They dereference the core, cluster and extension clients and
// the informer without a null check, so those must be set. `member_clients` has a default: deps
// that do not name one start a cache of their own, and copies of the deps share it.
struct NodeServiceDeps {
  std::shared_ptr<integration::userresources::VisibleWorkspaceResources> wscli;
  std::shared_ptr<QuarnCore> core_client;
  std::shared_ptr<QuarnClusters> cluster_client;
  std::shared_ptr<QuarnApiextensions> apiextensions_client;
  std::shared_ptr<const integration::kube::EdgeUnitInformer> edge_unit_informer;
  // The cached member-cluster clients a node delete reaches its cluster with.
  std::shared_ptr<integration::kube::MemberClusterClients> member_clients =
      std::make_shared<integration::kube::MemberClusterClients>();
};

// Each handler turns the version's request into the container-management service's request, makes
// the call and decides how an error is worded. The handlers check no access themselves, so calling
// one directly skips the authorization step. `Messages` must supply the request types, the
// NodeGroup message and the response of the control-plane IP call; the other responses are the
// service's own types.
template <class Messages>
class NodeService {
 public:
  explicit NodeService(NodeServiceDeps deps) : deps_(std::move(deps)) {}

  absl::Status ListNode(CallContext& ctx, const typename Messages::ListNodesRequest& req,
                        corepb::ListNodesResponse& resp) {
    // One phase here, a list there: the edge-node list passes no phase on.
    auto q = utils::protocopy::RebuildAs<corepb::ListNodesRequest>(req, {.skip = {"workspace_id", "phase"}});
    if (!q.ok()) return q.status();
    auto listed = edgeunit::ListNode(ctx, *deps_.core_client, *deps_.edge_unit_informer, *q);
    if (!listed.ok()) return listed.status();
    // `resp` is written only once both the rebuild and the list have succeeded, so a failure
    // leaves it as the caller passed it.
    resp = std::move(*listed);
    return absl::OkStatus();
  }

  // Copies the cluster, the name and show_pods by hand; another field of the request does not
  // reach the service unless it is added here.
  absl::Status GetNode(CallContext& ctx, const typename Messages::GetNodeRequest& req, corepb::Node& resp) {
    corepb::GetNodeRequest q;
    q.set_cluster(req.cluster());
    q.set_name(req.name());
    q.set_show_pods(req.show_pods());
    integration::quarn::OutgoingCall call(ctx);
    if (absl::Status st = deps_.core_client->GetNode(call.get(), q, &resp); !st.ok()) {
      return integration::quarn::CallError(st, "get node failed");
    }
    return absl::OkStatus();
  }

  absl::Status CordonNode(CallContext& ctx, const typename Messages::CordonNodeRequest& req, corepb::Node& resp) {
    return Cordon(ctx, req, resp, &QuarnCore::CordonNode, "cordon node failed");
  }

  // Takes the same request type as CordonNode; only the client method and the error text differ.
  absl::Status UnCordonNode(CallContext& ctx, const typename Messages::CordonNodeRequest& req, corepb::Node& resp) {
    return Cordon(ctx, req, resp, &QuarnCore::UnCordonNode, "uncordon node failed");
  }

  // Deletes the node first and learns its group from that step's result, then edits the group. No
  // group label means the work is done after the first step.
  absl::Status DeleteNode(CallContext& ctx, const typename Messages::DeleteNodeRequest& req,
                          google::protobuf::Empty&) {
    // Refused before any call: in the Kubernetes API a nodes path without a name addresses the
    // whole collection, not one node.
    if (req.name().empty()) return absl::InvalidArgumentError("node name invalid");
    auto group = DeleteEdgeNode(ctx, *deps_.cluster_client, *deps_.member_clients, req.cluster(), req.name());
    if (!group.ok()) return group.status();
    if (!group->has_value()) return absl::OkStatus();
    return RemoveNodeFromNodeGroup<typename Messages::NodeGroup>(ctx, *deps_.apiextensions_client, req.cluster(),
                                                                 **group, req.name());
  }

  // Passes the rebuilt request on and returns the service's status as it came, with no prefix of
  // its own, unlike GetNode and the cordon calls. GetNodeJSON does the same.
  absl::Status UpdateNode(CallContext& ctx, const typename Messages::UpdateNodeRequest& req,
                          corepb::UpdateNodeResponse& resp) {
    auto q = utils::protocopy::RebuildAs<corepb::UpdateNodeRequest>(req);
    if (!q.ok()) return q.status();
    integration::quarn::OutgoingCall call(ctx);
    return deps_.core_client->UpdateNode(call.get(), *q, &resp);
  }

  absl::Status GetNodeJSON(CallContext& ctx, const typename Messages::GetNodeJSONRequest& req,
                           corepb::GetNodeJSONResponse& resp) {
    auto q = utils::protocopy::RebuildAs<corepb::GetNodeJSONRequest>(req);
    if (!q.ok()) return q.status();
    integration::quarn::OutgoingCall call(ctx);
    return deps_.core_client->GetNodeJSON(call.get(), *q, &resp);
  }

  absl::Status GetFirstControlPlaneNodeIP(CallContext& ctx,
                                          const typename Messages::GetFirstControlPlaneNodeIPRequest& req,
                                          typename Messages::GetFirstControlPlaneNodeIPResponse& resp) {
    auto ip = edgeunit::FirstMasterNodeIP(ctx, *deps_.core_client, req.cluster());
    // Whatever code the lookup failed with, the caller sees Internal; the message is kept.
    if (!ip.ok()) return absl::InternalError(ip.status().message());
    resp.set_ip(std::move(*ip));
    return absl::OkStatus();
  }

  // Pairs each RPC name with its handler, without needing an instance. A new handler has to be
  // added here too, or it will be absent from the table. The names are the last part of the full
  // method path, such as ".Nodes/ListNode".
  static auto Rpcs() {
    return std::tuple{ports::Rpc{"ListNode", &NodeService::ListNode},
                      ports::Rpc{"GetNode", &NodeService::GetNode},
                      ports::Rpc{"CordonNode", &NodeService::CordonNode},
                      ports::Rpc{"UnCordonNode", &NodeService::UnCordonNode},
                      ports::Rpc{"DeleteNode", &NodeService::DeleteNode},
                      ports::Rpc{"UpdateNode", &NodeService::UpdateNode},
                      ports::Rpc{"GetNodeJSON", &NodeService::GetNodeJSON},
                      ports::Rpc{"GetFirstControlPlaneNodeIP", &NodeService::GetFirstControlPlaneNodeIP}};
  }

 private:
  // Cordon and uncordon: the node's name travels as `node`.
  absl::Status Cordon(CallContext& ctx, const typename Messages::CordonNodeRequest& req, corepb::Node& resp,
                      absl::Status (QuarnCore::*call)(utils::grpc::ClientCall*, const corepb::CordonNodeRequest&,
                                                      corepb::Node*),
                      const char* action) {
    corepb::CordonNodeRequest q;
    q.set_cluster(req.cluster());
    q.set_node(req.name());
    integration::quarn::OutgoingCall out(ctx);
    // shared_ptr has no "->*" operator, so the pointer is dereferenced first. The outer
    // parentheses are needed because a function call binds tighter than ".*".
    if (absl::Status st = ((*deps_.core_client).*call)(out.get(), q, &resp); !st.ok()) {
      return integration::quarn::CallError(st, action);
    }
    return absl::OkStatus();
  }

  // Holds shared ownership, so the clients and the informer live at least as long as the service.
  NodeServiceDeps deps_;
};

}  // namespace vorn::portune::biz::edgenode
