/*
 * Serves the configuration RPCs by turning each request into a read or write of a JSON object in
 * the edge unit's member cluster. The stored-object calls check their required fields, resolve the
 * unit and the caller's reach through Prologue, then work through a MemberObjects built for that
 * cluster. Create and Update label the spec before it is encoded and answer with what the cluster
 * returned. JoinHelp does its own lookup, then combines the stored configuration with a token of
 * the cluster into keadm commands.
 */
#include "pkg/portune/biz/singjoinconfig/singlejoinconfig_service.h"

#include "absl/strings/str_cat.h"
#include "pkg/domainobj/access/call_reach.h"
#include "pkg/integration/quarn/call.h"
#include "pkg/integration/quarn/call_error.h"
#include "pkg/portune/biz/batchnode/batchnode_service.h"
#include "pkg/portune/biz/singjoinconfig/join_command.h"
#include "pkg/portune/biz/singjoinconfig/singlejoinconfig_resource.h"
#include "pkg/utils/grpc/status_text.h"
#include "quarn.io/api/core/v1alpha1/node.pb.h"

namespace vorn::portune::biz::singjoinconfig {
namespace {

namespace core = ::quarn::io::api::core::v1alpha1;

// A write needs the object's name and its spec.
template <class Req>
absl::Status CheckWritten(const Req& req) {
  // Presence is tested, not content: a spec that is set but empty passes. A request lacking both
  // is told about the spec first.
  if (!req.has_spec()) return absl::InvalidArgumentError("spec is required");
  if (req.metadata().name().empty()) return absl::InvalidArgumentError("metadata.name is required");
  return absl::OkStatus();
}

// Parses an object the cluster returned. `resp` is assigned only after the parse succeeds, so a
// failure leaves it as it was.
absl::Status ReadBack(const std::string& data, joinconfig::SingleJoinConfig& resp) {
  auto config = V1alpha1FromJSON(data);
  if (!config.ok()) {
    return absl::InternalError(absl::StrCat("parse batch node detail failed: ", config.status().message()));
  }
  resp = std::move(*config);
  return absl::OkStatus();
}

// The desired state to store: the request's, with the two labels over its own.
joinconfig::SingleJoinConfigSpec Labelled(const joinconfig::SingleJoinConfigSpec& spec, const std::string& name) {
  // Works on a copy because the request is const. For name c1 with quic the result carries
  // vorn.io/batch=c1 and the protocol type quic, whatever the caller put under those keys.
  joinconfig::SingleJoinConfigSpec out = spec;
  BuildNodeLabels(*out.mutable_nodelabels(), name, HubProtocolName(spec.hubprotocol()));
  return out;
}

}  // namespace

// The lookup has to come first, since the reach check needs the unit's cluster_ref. The shared
// pointer returned keeps the unit alive for callers that pass it on by reference.
absl::StatusOr<std::shared_ptr<const batchnode::EdgeUnit>> SingleJoinConfigService::Prologue(
    const CallContext& ctx, const std::string& edgeunit) const {
  auto unit = batchnode::LookupEdgeUnit(*d_.edgeunit_informer, edgeunit);
  if (!unit.ok()) return unit.status();
  if (auto st = domainobj::access::CheckCallReach(ctx, *d_.wscli, (*unit)->spec.cluster_ref); !st.ok()) return st;
  return unit;
}

// Built anew for each call, as the cluster differs from unit to unit.
batchnode::MemberObjects SingleJoinConfigService::Objects(const batchnode::EdgeUnit& unit) const {
  return batchnode::MemberObjects(d_.ext, unit.spec.cluster_ref, kSingleJoinConfigResource,
                                  batchnode::BatchNodeTexts());
}

// Common to Get and JoinHelp. A failed fetch passes its status through unchanged, so a missing
// object keeps its own code, while unreadable JSON becomes Internal.
absl::StatusOr<joinconfig::SingleJoinConfig> SingleJoinConfigService::ReadConfig(const CallContext& ctx,
                                                                                 const std::string& name,
                                                                                 const batchnode::EdgeUnit& unit) const {
  auto data = Objects(unit).Get(ctx, name);
  if (!data.ok()) return data.status();
  joinconfig::SingleJoinConfig config;
  if (auto st = ReadBack(*data, config); !st.ok()) return st;
  return config;
}

// Paging and the name filter are left to MemberObjects; this method converts the page it gets back
// and passes its pagination on.
absl::Status SingleJoinConfigService::List(CallContext& ctx, const joinconfig::ListSingleJoinConfigRequest& req,
                                           joinconfig::ListSingleJoinConfigResponse& resp) {
  auto unit = Prologue(ctx, req.edgeunit());
  if (!unit.ok()) return unit.status();
  auto listed = Objects(**unit).List(ctx, req.page(), req.page_size(), req.name());
  if (!listed.ok()) return listed.status();
  // Filled aside and moved into `resp` at the end, so a failure midway hands out no partial page.
  joinconfig::ListSingleJoinConfigResponse out;
  for (const std::string& data : listed->data) {
    auto config = V1alpha1FromJSON(data);
    // One unreadable object fails the whole list rather than being skipped, which would leave
    // fewer items than the pagination accounts for.
    if (!config.ok()) {
      return absl::InternalError(absl::StrCat("build SingleJoinConfig failed: ", config.status().message()));
    }
    *out.add_items() = std::move(*config);
  }
  *out.mutable_pagination() = std::move(listed->pagination);
  resp = std::move(out);
  return absl::OkStatus();
}

absl::Status SingleJoinConfigService::Get(CallContext& ctx, const joinconfig::GetSingleJoinConfigRequest& req,
                                          joinconfig::SingleJoinConfig& resp) {
  // Tested before Prologue, so a request without a name costs no lookup or access check.
  if (req.name().empty()) return absl::InvalidArgumentError("name is required");
  auto unit = Prologue(ctx, req.edgeunit());
  if (!unit.ok()) return unit.status();
  auto config = ReadConfig(ctx, req.name(), **unit);
  if (!config.ok()) return config.status();
  resp = std::move(*config);
  return absl::OkStatus();
}

absl::Status SingleJoinConfigService::Create(CallContext& ctx, const joinconfig::CreateSingleJoinConfigRequest& req,
                                             joinconfig::SingleJoinConfig& resp) {
  if (auto st = CheckWritten(req); !st.ok()) return st;
  // The batch label takes metadata.name, which CheckWritten has just shown to be non-empty.
  const joinconfig::SingleJoinConfigSpec spec = Labelled(req.spec(), req.metadata().name());
  auto unit = Prologue(ctx, req.edgeunit());
  if (!unit.ok()) return unit.status();
  // The encoding carries the request's metadata with the labelled spec; the labels go into
  // spec.nodeLabels, not into the object's own metadata labels.
  auto created = Objects(**unit).Create(ctx, V1alpha1ToJSON(&req.metadata(), spec));
  if (!created.ok()) return created.status();
  // Answers with the object as the cluster returned it, not with an echo of the request. A parse
  // error at this point comes after the object was created.
  return ReadBack(*created, resp);
}

absl::Status SingleJoinConfigService::Update(CallContext& ctx, const joinconfig::UpdateSingleJoinConfigRequest& req,
                                             joinconfig::SingleJoinConfig& resp) {
  if (req.name().empty()) return absl::InvalidArgumentError("name is required");
  if (!req.has_spec()) return absl::InvalidArgumentError("spec is required");
  // Here the name is the request's own `name` field, which addresses the object and fills the
  // batch label alike; metadata.name is not consulted for either.
  const joinconfig::SingleJoinConfigSpec spec = Labelled(req.spec(), req.name());
  auto unit = Prologue(ctx, req.edgeunit());
  if (!unit.ok()) return unit.status();
  auto updated = Objects(**unit).Update(ctx, req.name(), V1alpha1ToJSON(&req.metadata(), spec));
  if (!updated.ok()) return updated.status();
  return ReadBack(*updated, resp);
}

absl::Status SingleJoinConfigService::Delete(CallContext& ctx, const joinconfig::GetSingleJoinConfigRequest& req,
                                             google::protobuf::Empty&) {
  if (req.name().empty()) return absl::InvalidArgumentError("name is required");
  auto unit = Prologue(ctx, req.edgeunit());
  if (!unit.ok()) return unit.status();
  return Objects(**unit).Delete(ctx, req.name());
}

// Turns a node lookup around: a found node is the failure and NotFound is success. Other errors
// are reported as such, so an unreachable cluster is not taken for a free name.
absl::Status SingleJoinConfigService::NodeAbsent(const CallContext& ctx, const std::string& cluster,
                                                 const std::string& node) const {
  core::GetNodeRequest req;
  req.set_cluster(cluster);
  req.set_name(node);
  core::Node answer;
  // Carries the caller's context into the outgoing request and has to outlive it, since the stub
  // works on the pointer from get().
  integration::quarn::OutgoingCall call(ctx);
  absl::Status st = d_.core->GetNode(call.get(), req, &answer);
  if (st.ok()) return absl::AlreadyExistsError(absl::StrCat("node ", node, " already exists"));
  if (st.code() == absl::StatusCode::kNotFound) return absl::OkStatus();
  return integration::quarn::CallError(st, absl::StrCat("failed to get node ", node, ", err"));
}

absl::Status SingleJoinConfigService::JoinHelp(CallContext& ctx, const joinconfig::GetSingleJoinConfigRequest& req,
                                               joinconfig::SingleJoinHelpResponse& resp) {
  if (req.name().empty()) return absl::InvalidArgumentError("name is required");
  if (req.edgeunit().empty()) return absl::InvalidArgumentError("edgeunit is required");
  // Prologue is not used here because a failed lookup is reported differently: as Internal, with
  // the unit's name in the text, instead of with the lookup's own status.
  auto unit = batchnode::LookupEdgeUnit(*d_.edgeunit_informer, req.edgeunit());
  if (!unit.ok()) {
    return absl::InternalError(absl::StrCat("failed to get edgeunit ", req.edgeunit(),
                                            ", err: ", utils::grpc::StatusText(unit.status())));
  }
  // A reference into the unit, valid as long as `unit` holds its shared pointer.
  const std::string& cluster = (*unit)->spec.cluster_ref;
  if (auto st = domainobj::access::CheckCallReach(ctx, *d_.wscli, cluster); !st.ok()) return st;
  // A machine that is a node already cannot join again, whatever the configuration.
  if (!req.node_name().empty()) {
    // Runs only for a named machine; without a name the commands are generated for whichever
    // machine runs them.
    if (auto st = NodeAbsent(ctx, cluster, req.node_name()); !st.ok()) return st;
  }
  auto config = ReadConfig(ctx, req.name(), **unit);
  if (!config.ok()) {
    // Keeps the original code and only prefixes the message, so a caller can still tell a missing
    // configuration from other failures.
    return absl::Status(config.status().code(),
                        absl::StrCat("get batch node info failed: ", utils::grpc::StatusText(config.status())));
  }
  // Fetched only after access, node and configuration have passed, so a refused request never
  // obtains a join token.
  auto token = batchnode::GetKubeEdgeToken(ctx, *d_.core, cluster);
  if (!token.ok()) return token.status();
  auto commands = GenJoinCommand(*config, **unit, req.node_name(), *token, d_.properties);
  if (!commands.ok()) return commands.status();
  // Both maps are copied once nothing can fail any more. Insert does not overwrite keys already
  // present, so `resp` is expected to arrive empty.
  resp.mutable_online()->insert(commands->online.begin(), commands->online.end());
  resp.mutable_offline()->insert(commands->offline.begin(), commands->offline.end());
  return absl::OkStatus();
}


}  // namespace vorn::portune::biz::singjoinconfig
