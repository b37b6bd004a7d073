// The SingleJoinConfigs RPCs (batch v1alpha1): configurations kept as
// SingleJoinConfig objects in the edge unit's member cluster, and the keadm
// commands that join one named machine under them. The unit's cluster is
// asked of any of the caller's workspaces as the call's operation: reads
// need it held, writes and join commands held whole or shared (an
// administrator or platform role passes).
#pragma once

#include <memory>
#include <string>
#include <tuple>

#include "absl/status/status.h"
#include "batch/v1alpha1/joinconfig/join_config.pb.h"
#include "google/protobuf/empty.pb.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/ports/rpc_list.h"
#include "pkg/portune/biz/batchnode/member_objects.h"
#include "pkg/portune/biz/batchnode/service_deps.h"

namespace vorn::portune::biz::singjoinconfig {

namespace joinconfig = ::vorn::io::api::batch::v1alpha1::joinconfig;
using domainobj::keys::CallContext;

class SingleJoinConfigService {
 public:
  explicit SingleJoinConfigService(batchnode::BatchServiceDeps deps) : d_(std::move(deps)) {}

  absl::Status List(CallContext& ctx, const joinconfig::ListSingleJoinConfigRequest& req,
                    joinconfig::ListSingleJoinConfigResponse& resp);
  absl::Status Get(CallContext& ctx, const joinconfig::GetSingleJoinConfigRequest& req,
                   joinconfig::SingleJoinConfig& resp);
  // Adds the configuration's two labels (its name and hub protocol).
  absl::Status Create(CallContext& ctx, const joinconfig::CreateSingleJoinConfigRequest& req,
                      joinconfig::SingleJoinConfig& resp);
  // Replaces the stored object whole; its two labels are set again, so
  // selectors on them keep finding it.
  absl::Status Update(CallContext& ctx, const joinconfig::UpdateSingleJoinConfigRequest& req,
                      joinconfig::SingleJoinConfig& resp);
  absl::Status Delete(CallContext& ctx, const joinconfig::GetSingleJoinConfigRequest& req, google::protobuf::Empty&);
  // AlreadyExists when the named machine is a node of the cluster already.
  absl::Status JoinHelp(CallContext& ctx, const joinconfig::GetSingleJoinConfigRequest& req,
                        joinconfig::SingleJoinHelpResponse& resp);

  static auto Rpcs() {
    using S = SingleJoinConfigService;
    return std::tuple{ports::Rpc{"List", &S::List},     ports::Rpc{"Get", &S::Get},
                      ports::Rpc{"Create", &S::Create}, ports::Rpc{"Update", &S::Update},
                      ports::Rpc{"Delete", &S::Delete}, ports::Rpc{"JoinHelp", &S::JoinHelp}};
  }

 private:
  // The unit the request names, once the caller was found to reach its
  // cluster as the call's operation.
  absl::StatusOr<std::shared_ptr<const batchnode::EdgeUnit>> Prologue(const CallContext& ctx,
                                                                      const std::string& edgeunit) const;
  batchnode::MemberObjects Objects(const batchnode::EdgeUnit& unit) const;
  absl::StatusOr<joinconfig::SingleJoinConfig> ReadConfig(const CallContext& ctx, const std::string& name,
                                                          const batchnode::EdgeUnit& unit) const;
  absl::Status NodeAbsent(const CallContext& ctx, const std::string& cluster, const std::string& node) const;

  batchnode::BatchServiceDeps d_;
};

}  // namespace vorn::portune::biz::singjoinconfig
