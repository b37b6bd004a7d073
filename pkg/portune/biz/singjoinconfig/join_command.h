// The keadm commands with which one machine joins an edge unit under a
// single join configuration, and the labels every configuration carries.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "absl/status/statusor.h"
#include "batch/v1alpha1/joinconfig/join_config.pb.h"
#include "google/protobuf/map.h"
#include "pkg/portune/biz/batchnode/join_commands.h"

namespace vorn::portune::biz::singjoinconfig {

namespace joinconfig = ::vorn::io::api::batch::v1alpha1::joinconfig;
using batchnode::EdgeUnit;
using batchnode::Properties;
using batchnode::PropertiesSource;

inline constexpr char kBatchLabel[] = "vorn.io/batch";
inline constexpr char kProtocolTypeLabel[] = "batch-node.vorn.io/protocol-type";

// The keys of both command maps.
inline constexpr char kJoinCmdKey[] = "joinCmd";
inline constexpr char kInitScriptKey[] = "keadmInitScript";
inline constexpr char kExpiredTimeKey[] = "expiredTime";

struct JoinCommand {
  std::map<std::string, std::string> online;
  std::map<std::string, std::string> offline;
};

// Sets "vorn.io/batch" to the name and "batch-node.vorn.io/protocol-type" to
// the protocol ("websocket" when empty) in `labels`, over what it held.
void BuildNodeLabels(google::protobuf::Map<std::string, std::string>& labels, const std::string& name,
                     const std::string& protocol);

// "websocket" or "quic", as the configuration's hub protocol prints.
std::string HubProtocolName(int hub_protocol);
// "cgroupfs" or "systemd".
std::string CgroupDriverName(int cgroup_driver);

// The keadm join command for the machine `node_name` (may be empty) with
// the token.
std::string JoinCommandText(const joinconfig::SingleJoinConfig& config, const EdgeUnit& unit,
                            const std::string& node_name, const std::string& token);

// Both command sets. The online init script fetches the keadm script over
// https only: a download station that is not https leaves it empty. An empty
// script name leaves both init scripts empty. Internal
// when the token's expiry cannot be read or the properties fail.
absl::StatusOr<JoinCommand> GenJoinCommand(const joinconfig::SingleJoinConfig& config, const EdgeUnit& unit,
                                           const std::string& node_name, const std::string& token,
                                           const PropertiesSource& properties);

}  // namespace vorn::portune::biz::singjoinconfig
