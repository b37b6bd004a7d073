// The seven BatchNodes RPCs, once for both API versions. `M` names the
// version's messages and conversions (see the service folders). Before any
// call to the member cluster the edge unit's cluster is asked of the
// caller's grants, in the call's workspace and as its operation: batch
// nodes are cluster-scoped, so reads need the cluster held, writes and the
// join credentials (join commands, the certificate archive) held whole or
// shared.
#pragma once

#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "google/api/httpbody.pb.h"
#include "google/protobuf/empty.pb.h"
#include "pkg/domainobj/access/call_reach.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/ports/rpc_list.h"
#include "pkg/portune/biz/batchnode/batchnode_resource.h"
#include "pkg/portune/biz/batchnode/certs_archive.h"
#include "pkg/portune/biz/batchnode/join_commands.h"
#include "pkg/portune/biz/batchnode/member_objects.h"
#include "pkg/portune/biz/batchnode/edgeunit_lookup.h"
#include "pkg/portune/biz/batchnode/service_deps.h"
#include "pkg/utils/grpc/status_text.h"

namespace vorn::portune::biz::batchnode {

// The texts of the batch-node storage calls.
const MemberObjectTexts& BatchNodeTexts();

template <class M>
class BatchNodeService {
 public:
  using CallContext = domainobj::keys::CallContext;
  using BatchNode = typename M::BatchNode;

  explicit BatchNodeService(BatchServiceDeps deps) : d_(std::move(deps)) {}

  absl::Status List(CallContext& ctx, const typename M::ListBatchNodeRequest& req,
                    typename M::ListBatchNodeResponse& resp) {
    auto unit = Prologue(ctx, req.edgeunit());
    if (!unit.ok()) return unit.status();
    // The name-prefix filter of the request is carried but not applied.
    auto listed = Objects(**unit).List(ctx, req.page(), req.page_size(), req.name());
    if (!listed.ok()) return listed.status();
    typename M::ListBatchNodeResponse out;
    for (const std::string& data : listed->data) {
      auto node = M::FromJSON(data);
      if (!node.ok()) return absl::InternalError(absl::StrCat("build batchNode failed: ", node.status().message()));
      *out.add_items() = std::move(*node);
    }
    *out.mutable_pagination() = std::move(listed->pagination);
    resp = std::move(out);
    return absl::OkStatus();
  }

  absl::Status Get(CallContext& ctx, const typename M::GetBatchNodeRequest& req, BatchNode& resp) {
    if (req.name().empty()) return absl::InvalidArgumentError("name is required");
    auto unit = Prologue(ctx, req.edgeunit());
    if (!unit.ok()) return unit.status();
    auto node = ReadNode(ctx, req.name(), **unit);
    if (!node.ok()) return node.status();
    resp = std::move(*node);
    return absl::OkStatus();
  }

  absl::Status Create(CallContext& ctx, const typename M::CreateBatchNodeRequest& req, BatchNode& resp) {
    if (auto st = CheckWritten(req); !st.ok()) return st;
    auto unit = Prologue(ctx, req.edgeunit());
    if (!unit.ok()) return unit.status();
    auto created = Objects(**unit).Create(ctx, M::ToJSON(&req.metadata(), req.spec()));
    if (!created.ok()) return created.status();
    return ReadBack(*created, resp);
  }

  absl::Status Update(CallContext& ctx, const typename M::UpdateBatchNodeRequest& req, BatchNode& resp) {
    if (req.name().empty()) return absl::InvalidArgumentError("name is required");
    if (!req.has_spec()) return absl::InvalidArgumentError("spec is required");
    auto unit = Prologue(ctx, req.edgeunit());
    if (!unit.ok()) return unit.status();
    // The whole spec is replaced; nothing of the stored object is kept.
    auto updated = Objects(**unit).Update(ctx, req.name(), M::ToJSON(&req.metadata(), req.spec()));
    if (!updated.ok()) return updated.status();
    return ReadBack(*updated, resp);
  }

  absl::Status Delete(CallContext& ctx, const typename M::GetBatchNodeRequest& req, google::protobuf::Empty&) {
    if (req.name().empty()) return absl::InvalidArgumentError("name is required");
    auto unit = Prologue(ctx, req.edgeunit());
    if (!unit.ok()) return unit.status();
    return Objects(**unit).Delete(ctx, req.name());
  }

  // The archive depends on the edge unit alone: the batch node is not read.
  absl::Status DownloadCert(CallContext& ctx, const typename M::GetBatchNodeRequest& req,
                            google::api::HttpBody& resp) {
    auto unit = Prologue(ctx, req.edgeunit());
    if (!unit.ok()) return unit.status();
    auto archive = GetKubeEdgeCertsBuffer(ctx, *d_.core, (*unit)->spec.cluster_ref);
    if (!archive.ok()) return archive.status();
    resp.set_content_type("application/x-tar");
    resp.set_data(std::move(*archive));
    return absl::OkStatus();
  }

  absl::Status JoinHelp(CallContext& ctx, const typename M::GetBatchNodeRequest& req,
                        typename M::JoinHelpResponse& resp) {
    if (req.name().empty()) return absl::InvalidArgumentError("name is required");
    if (req.edgeunit().empty()) return absl::InvalidArgumentError("edgeunit is required");
    auto unit = LookupEdgeUnit(*d_.edgeunit_informer, req.edgeunit());
    if (!unit.ok()) {
      return absl::InternalError(absl::StrCat("failed to get edgeunit ", req.edgeunit(),
                                              ", err: ", utils::grpc::StatusText(unit.status())));
    }
    if (auto st = domainobj::access::CheckCallReach(ctx, *d_.wscli, (*unit)->spec.cluster_ref); !st.ok()) return st;
    auto node = ReadNode(ctx, req.name(), **unit);
    if (!node.ok()) {
      return absl::Status(node.status().code(),
                          absl::StrCat("get batch node info failed: ", utils::grpc::StatusText(node.status())));
    }
    auto token = GetKubeEdgeToken(ctx, *d_.core, (*unit)->spec.cluster_ref);
    if (!token.ok()) return token.status();
    const BatchNodeView view = ViewOf(*node);
    auto online = OnlineCommand(*token, view, **unit);
    if (!online.ok()) return online.status();
    auto offline = OfflineCommand(view, **unit, d_.properties);
    if (!offline.ok()) return offline.status();
    auto help = DecompressionCommand(d_.properties);
    if (!help.ok()) return help.status();
    AppendCommands(*online, resp.mutable_online());
    AppendCommands(*offline, resp.mutable_offline());
    AppendCommands(*help, resp.mutable_helpcommand());
    return absl::OkStatus();
  }

  static auto Rpcs() {
    using S = BatchNodeService;
    return std::tuple{ports::Rpc{"List", &S::List},     ports::Rpc{"Get", &S::Get},
                      ports::Rpc{"Create", &S::Create}, ports::Rpc{"Update", &S::Update},
                      ports::Rpc{"Delete", &S::Delete}, ports::Rpc{"DownloadCert", &S::DownloadCert},
                      ports::Rpc{"JoinHelp", &S::JoinHelp}};
  }

 private:
  // The unit the request names, once the caller was found to reach its cluster.
  absl::StatusOr<std::shared_ptr<const EdgeUnit>> Prologue(const CallContext& ctx, const std::string& edgeunit) const {
    auto unit = LookupEdgeUnit(*d_.edgeunit_informer, edgeunit);
    if (!unit.ok()) return unit.status();
    if (auto st = domainobj::access::CheckCallReach(ctx, *d_.wscli, (*unit)->spec.cluster_ref); !st.ok()) return st;
    return unit;
  }

  // A write needs the object's name and its spec.
  template <class Req>
  static absl::Status CheckWritten(const Req& req) {
    if (!req.has_spec()) return absl::InvalidArgumentError("spec is required");
    if (req.metadata().name().empty()) return absl::InvalidArgumentError("metadata.name is required");
    return absl::OkStatus();
  }

  MemberObjects Objects(const EdgeUnit& unit) const {
    return MemberObjects(d_.ext, unit.spec.cluster_ref, kBatchNodeResource, BatchNodeTexts());
  }

  absl::StatusOr<BatchNode> ReadNode(const CallContext& ctx, const std::string& name, const EdgeUnit& unit) const {
    auto data = Objects(unit).Get(ctx, name);
    if (!data.ok()) return data.status();
    auto node = M::FromJSON(*data);
    if (!node.ok()) return absl::InternalError(absl::StrCat("parse batch node detail failed: ", node.status().message()));
    return node;
  }

  // A write that went through but whose answer cannot be read still fails.
  static absl::Status ReadBack(const std::string& data, BatchNode& resp) {
    auto node = M::FromJSON(data);
    if (!node.ok()) return absl::InternalError(absl::StrCat("parse batch node detail failed: ", node.status().message()));
    resp = std::move(*node);
    return absl::OkStatus();
  }

  BatchServiceDeps d_;
};


}  // namespace vorn::portune::biz::batchnode
