// The seven NodeGroups RPCs, once for both API versions. `M` names the
// version's messages (see the service folders). The authorization step has
// asked the request's cluster: node groups are cluster-scoped, so writes
// need the cluster held whole or shared, reads the cluster held.
#pragma once

#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "common/v1alpha1/batchresource.pb.h"
#include "google/protobuf/empty.pb.h"
#include "pkg/domainobj/access/call_reach.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/integration/kube/edge_unit_informer.h"
#include "pkg/integration/quarn/custom_resource_calls.h"
#include "pkg/integration/userresources/workspace_resources.h"
#include "pkg/portune/biz/edgeunit/master_node.h"
#include "pkg/portune/biz/batchtask/batch_delete.h"
#include "pkg/portune/biz/nodegroup/batch_entries.h"
#include "pkg/portune/biz/nodegroup/nodegroup_object.h"
#include "pkg/portune/biz/nodegroup/nodegroup_reads.h"
#include "pkg/portune/biz/nodegroup/quarn_failure.h"
#include "pkg/portune/biz/nodegroup/selectable_nodes.h"
#include "pkg/ports/rpc_list.h"
#include "pkg/utils/slices/paging.h"
#include "quarn.io/api/v1alpha1/quarn_core.client.h"

namespace vorn::portune::biz::nodegroup {

using QuarnCore = ::quarn::io::api::v1alpha1::CoreClient;
using ApiextensionsClient = ::quarn::io::api::v1alpha1::ApiextensionsClient;
namespace apiext = integration::quarn::apiext;
using domainobj::keys::CallContext;
using integration::crds::GroupVersionResource;
using integration::quarn::CustomResourceCalls;

// What one service instance works with; shared by all its calls.
struct NodeGroupServiceDeps {
  // Lists the cluster's nodes for FilterNodesByNodeGroup.
  std::shared_ptr<QuarnCore> core_client;
  // Shared with calls_, and used directly where a single group is read through the free
  // GetNodeGroup.
  std::shared_ptr<ApiextensionsClient> apiextensions_client;
  // Needed for listing nodes: a cluster for which it knows no edge unit makes the node filter
  // fail.
  std::shared_ptr<const integration::kube::EdgeUnitInformer> edge_unit_informer;
  // Dereferenced for each entry of a batch delete, to check the caller's reach again, so it must
  // not be null there.
  std::shared_ptr<integration::userresources::VisibleWorkspaceResources> wscli;
};

// A stored node group in the version's message. A failure is a plain error
// (Unknown): "parse JSON to resources failed: <decoder's text>".
template <class NodeGroup>
absl::StatusOr<NodeGroup> DecodeNodeGroup(std::string_view json) {
  // Decoded into a local message, so a failure gives the caller no half-filled group.
  NodeGroup group;
  if (absl::Status st = DecodeOwnJSON(json, &group); !st.ok()) {
    return absl::UnknownError(absl::StrCat("parse JSON to resources failed: ", st.message()));
  }
  return group;
}

// The handlers turn requests into custom resource calls and decode the JSON that comes back. They
// keep nothing between calls: the only members are the clients and calls_, set once in the
// constructor.
template <class M>
class NodeGroupService {
 public:
  using Empty = google::protobuf::Empty;
  using BatchRequest = ::vorn::io::api::common::v1alpha1::BatchResourceRequest;
  using BatchResponse = ::vorn::io::api::common::v1alpha1::BatchResourceResponse;

  // deps is moved into d_ first, and calls_ then takes its client from d_, not from the emptied
  // deps. This relies on d_ being declared before calls_.
  explicit NodeGroupService(NodeGroupServiceDeps deps)
      : d_(std::move(deps)), calls_(d_.apiextensions_client, integration::crds::nodegroup::v1alpha1::GetNodeGroupGVR()) {}

  // Paging and the name filter are left to the member cluster; the answer's items keep their
  // order. One group that cannot be decoded fails the whole list, and resp may then already hold
  // the items before it.
  absl::Status ListNodeGroups(CallContext& ctx, const typename M::ListNodeGroupRequest& req,
                              typename M::ListNodeGroupResponse& resp) {
    apiext::ListCustomResourcesResponse answer;
    // The empty string is the namespace, as in the create, update and delete calls below: node
    // groups have none.
    absl::Status st =
        calls_.List(ctx, calls_.ListRequest(req.cluster(), "", {req.page(), req.page_size(), req.name(), true}), answer);
    if (!st.ok()) return integration::quarn::CallError(st, "list batch NodeGroups failed");
    for (const auto& item : answer.items()) {
      auto group = DecodeNodeGroup<typename M::NodeGroup>(item.data());
      if (!group.ok()) return group.status();
      *resp.add_items() = std::move(*group);
    }
    *resp.mutable_pagination() = utils::slices::NewRespPaginationWithQuarn<
        std::remove_cvref_t<decltype(resp.pagination())>>(answer.has_pagination() ? &answer.pagination() : nullptr);
    return absl::OkStatus();
  }

  // A missing name is refused before any call is made.
  absl::Status GetNodeGroup(CallContext& ctx, const typename M::GetNodeGroupRequest& req,
                            typename M::NodeGroup& resp) {
    if (req.name().empty()) return absl::InvalidArgumentError("name is required");
    // The namespace has to be spelled out, because inside the class the plain name finds this
    // method and not the free function.
    auto answer = nodegroup::GetNodeGroup(ctx, *d_.apiextensions_client, Gvr(), req.cluster(), req.name());
    if (!answer.ok()) return answer.status();
    return Answer(answer->data(), resp);
  }

  // An object that cannot be written as JSON, for example one with a creation time without
  // seconds, ends as Internal before the cluster is called. The answer is the object the cluster
  // returned, not the request's.
  absl::Status CreateNodeGroup(CallContext& ctx, const typename M::CreateNodeGroupRequest& req,
                               typename M::NodeGroup& resp) {
    auto object = NodeGroupCreationJSON<typename M::NodeGroup>(req);
    if (!object.ok()) return absl::InternalError(absl::StrCat("parse NodeGroup to json failed: ", object.status().message()));
    apiext::CreateCustomResourceResponse answer;
    absl::Status st = calls_.Create(ctx, req.cluster(), "", *object, answer);
    if (!st.ok()) return integration::quarn::CallError(st, "create NodeGroup failed");
    return Answer(answer.data(), resp);
  }

  // This replaces the group and does not merge into it: a request without a spec writes an empty
  // one, so nodes and labels that are not repeated are lost.
  absl::Status UpdateNodeGroup(CallContext& ctx, const typename M::UpdateNodeGroupRequest& req,
                               typename M::NodeGroup& resp) {
    if (req.name().empty()) return absl::InvalidArgumentError("name is required");
    // Absent metadata goes on as null and not as an empty message; the replacement then carries
    // just the null creation time. The object is addressed by the request's name, whatever name
    // the metadata holds.
    auto object = ConvNodeGroupSpecToCRJSON(req.has_metadata() ? &req.metadata() : nullptr, req.spec());
    if (!object.ok()) return absl::InternalError(absl::StrCat("parse NodeGroup to json failed: ", object.status().message()));
    apiext::UpdateCustomResourceResponse answer;
    absl::Status st = calls_.Update(ctx, req.cluster(), "", req.name(), *object, answer);
    if (!st.ok()) return integration::quarn::CallError(st, "update NodeGroup failed");
    return Answer(answer.data(), resp);
  }

  // Takes the read's request message, as both need just a cluster and a name.
  absl::Status DeleteNodeGroup(CallContext& ctx, const typename M::GetNodeGroupRequest& req, Empty&) {
    // An empty name would address the whole collection.
    if (req.name().empty()) return absl::InvalidArgumentError("name is required");
    absl::Status st = calls_.Delete(ctx, req.cluster(), "", req.name());
    if (!st.ok()) return integration::quarn::CallError(st, "delete NodeGroup failed");
    return absl::OkStatus();
  }

  // Each entry goes through DeleteNodeGroup, so an entry with an empty id fails with "name is
  // required" like a single delete. Failed entries are reported in resp while the call itself can
  // still succeed.
  absl::Status BatchDeleteNodeGroups(CallContext& ctx, const BatchRequest& req, BatchResponse& resp) {
    const auto gvk = integration::crds::nodegroup::v1alpha1::GetNodeGroupGVK();
    // Runs once for an entry. Reach is checked here as well as in the authorization step, with the
    // context handed to the entry. That context is const and DeleteNodeGroup wants one it can
    // change, so each entry works on its own copy.
    auto entry_delete = [&](const CallContext& call, const common::DataSpec& entry) {
      if (auto st = domainobj::access::CheckCallReach(call, *d_.wscli, req.cluster()); !st.ok()) return st;
      typename M::GetNodeGroupRequest one;
      one.set_cluster(req.cluster());
      one.set_name(entry.id());
      CallContext entry_ctx = call;
      Empty none;
      return DeleteNodeGroup(entry_ctx, one, none);
    };
    // The api_version given here is the joined form, "apps.kubeedge.io/v1alpha1", although the
    // group is also passed by itself. Resource, group and version end up in the audit record.
    return batchtask::BatchDelete(EntriesCall(ctx), req,
                                    {.resource = Gvr().resource, .api_group = gvk.group, .api_version = gvk.APIVersion()},
                                    entry_delete, resp);
  }

  // The order matters: list every node, drop those that cannot be chosen, then cut the page.
  // Paging in the member cluster would count nodes that are dropped later, giving short pages and
  // wrong totals.
  absl::Status FilterNodesByNodeGroup(CallContext& ctx, const typename M::ListFilterNodesByNodeGroupRequest& req,
                                      qcore::ListNodesResponse& resp) {
    // Checked up front, since the caller's page size is not used until every node has been
    // fetched.
    if (absl::Status st = utils::slices::CheckPageSize(req.page_size()); !st.ok()) return st;
    qcore::ListNodesRequest every;
    every.set_cluster(req.cluster());
    every.set_label_selector(req.label_selector());
    every.set_name(req.name());
    // Page -1 with the largest 32-bit size asks for all nodes in one answer. The caller's own page
    // and size are applied at the end.
    every.set_page(-1);
    every.set_page_size(2147483647);
    auto nodes = edgeunit::ListNode(ctx, *d_.core_client, *d_.edge_unit_informer, every);
    // The code becomes Internal whatever the inner failure was; the inner code survives only in
    // the text. The group read below is wrapped the same way, while a group that cannot be decoded
    // keeps its Unknown.
    if (!nodes.ok()) return Wrapped(absl::StatusCode::kInternal, "list nodes failed", nodes.status());
    // Stays empty when no group is named, and then only nodes that belong to no group remain.
    std::vector<std::string> members;
    if (!req.node_group_name().empty()) {
      auto stored = nodegroup::GetNodeGroup(ctx, *d_.apiextensions_client, Gvr(), req.cluster(), req.node_group_name());
      if (!stored.ok()) return Wrapped(absl::StatusCode::kInternal, "get nodegroup failed", stored.status());
      auto group = DecodeNodeGroup<typename M::NodeGroup>(stored->data());
      if (!group.ok()) return group.status();
      members.assign(group->spec().nodes().begin(), group->spec().nodes().end());
    }
    // Membership is taken from the group's spec and not from the label. If g1 names n-member, that
    // node stays, while a node that merely carries g1's label is dropped.
    KeepSelectable(members, *nodes);
    auto page = PageNodes(*nodes, req.page(), req.page_size());
    if (!page.ok()) return page.status();
    resp = std::move(*page);
    return absl::OkStatus();
  }

  // Pairs each handler with its RPC name, the last part of the full method path, as in
  // ".NodeGroups/GetNodeGroup". Being static, it can be read without a service instance.
  static auto Rpcs() {
    return std::tuple{ports::Rpc{"ListNodeGroups", &NodeGroupService::ListNodeGroups},
                        ports::Rpc{"GetNodeGroup", &NodeGroupService::GetNodeGroup},
                        ports::Rpc{"CreateNodeGroup", &NodeGroupService::CreateNodeGroup},
                        ports::Rpc{"UpdateNodeGroup", &NodeGroupService::UpdateNodeGroup},
                        ports::Rpc{"DeleteNodeGroup", &NodeGroupService::DeleteNodeGroup},
                        ports::Rpc{"BatchDeleteNodeGroups", &NodeGroupService::BatchDeleteNodeGroups},
                        ports::Rpc{"FilterNodesByNodeGroup", &NodeGroupService::FilterNodesByNodeGroup}};
  }

 private:
  static GroupVersionResource Gvr() { return integration::crds::nodegroup::v1alpha1::GetNodeGroupGVR(); }

  // Shared ending of get, create and update: resp is replaced only once the data has been decoded.
  // It runs after the cluster's call succeeded, so an error from here does not mean that nothing
  // was written.
  static absl::Status Answer(const std::string& data, typename M::NodeGroup& resp) {
    auto group = DecodeNodeGroup<typename M::NodeGroup>(data);
    if (!group.ok()) return group.status();
    resp = std::move(*group);
    return absl::OkStatus();
  }

  // Must stay above calls_: members are initialized in declaration order, and calls_ reads the
  // client from here.
  NodeGroupServiceDeps d_;
  CustomResourceCalls calls_;
};

}  // namespace vorn::portune::biz::nodegroup
