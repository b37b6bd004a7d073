/*
 * Builds the shell text that joins an edge machine to a cluster through keadm, with the command
 * that runs the init script beforehand. GenJoinCommand reads the token's expiry, has
 * JoinCommandText assemble the join command, then fetches the properties that decide which script
 * commands can be offered. Online and offline results share the join command and expiry and differ
 * in the script. Since the text is run by a shell, strings from the configuration, the unit and
 * the caller go through ShellQuote before they are placed in it.
 */
#include "pkg/portune/biz/singjoinconfig/join_command.h"

#include <vector>

#include "absl/status/status.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "pkg/portune/biz/batchnode/shell_quote.h"
#include "pkg/portune/biz/batchnode/token.h"

namespace vorn::portune::biz::singjoinconfig {
namespace {

using batchnode::ShellQuote;

// The one hubprotocol value that selects QUIC; every other number falls back to websocket.
constexpr int kQuic = 1;
// The init scripts install neither multi-architecture images nor containerd.
constexpr char kNoMultiArch[] = "false";
// Kept as text because it is pasted into the command as the value of an environment variable.
constexpr char kNoContainerd[] = "false";

std::string Address(const std::string& host, int64_t port) { return absl::StrCat(host, ":", port); }

// A download station the machine may fetch code from as root.
bool IsHTTPS(const std::string& url) {
  return absl::StartsWithIgnoreCase(url, "https://") && url.size() > std::string_view("https://").size();
}

}  // namespace

// Sets two entries in the caller's map, overwriting earlier values under those keys and leaving
// other labels alone.
void BuildNodeLabels(google::protobuf::Map<std::string, std::string>& labels, const std::string& name,
                     const std::string& protocol) {
  labels[kBatchLabel] = name;
  labels[kProtocolTypeLabel] = protocol.empty() ? "websocket" : protocol;
}

std::string HubProtocolName(int hub_protocol) { return hub_protocol == kQuic ? "quic" : "websocket"; }
// 0 gives cgroupfs and any other number systemd, so there is no error for an unknown value.
std::string CgroupDriverName(int cgroup_driver) { return cgroup_driver == 0 ? "cgroupfs" : "systemd"; }

std::string JoinCommandText(const joinconfig::SingleJoinConfig& config, const EdgeUnit& unit,
                            const std::string& node_name, const std::string& token) {
  const auto& spec = config.spec();
  const auto& protocol = unit.spec.cloud_core_protocol;
  const std::string host = batchnode::GetCloudCoreHostIP(spec.cloudcorehostip(), protocol.cloudcore_host);

  const std::string labels = batchnode::BuildLabelsData({spec.nodelabels().begin(), spec.nodelabels().end()});
  // Optional parts bring their own trailing space, so an empty one leaves no stray flag behind.
  const std::string labels_part = labels.empty() ? "" : absl::StrCat("--labels=", ShellQuote(labels), " ");

  // Port and module key must be chosen together. With hubprotocol 1, host "h" and quic_port 7000,
  // the entry is modules.edgeHub.quic.server=h:7000.
  const bool quic = spec.hubprotocol() == kQuic;
  const std::string hub_address = Address(host, quic ? protocol.quic_port : protocol.websocket_port);
  const std::string hub_entry =
      absl::StrCat(quic ? "modules.edgeHub.quic.server=" : "modules.edgeHub.websocket.server=", hub_address);
  const std::vector<std::string> set_list = {
      absl::StrCat("modules.edgeStream.server=", Address(host, protocol.tunnel_port)),
      "modules.edgeStream.enable=true",
      "modules.metaManager.enable=true",
      "modules.metaManager.metaServer.enable=true",
      "modules.serviceBus.enable=true",
      hub_entry,
  };
  const std::string node_part = node_name.empty() ? "" : absl::StrCat("--edgenode-name=", ShellQuote(node_name), " ");

  // The %s directly before --kubeedge-version has no space after it because labels_part supplies
  // one. The entries of set_list are joined by commas and quoted as a single --set argument.
  return absl::StrCat(
      absl::StrFormat("keadm join --cgroupdriver=%s --cloudcore-ipport=%s --hub-protocol=%s --certport=%d "
                      "--image-repository=%s %s--kubeedge-version=%s --remote-runtime-endpoint=%s %s --set %s",
                      CgroupDriverName(spec.cgroupdriver()), ShellQuote(hub_address), HubProtocolName(spec.hubprotocol()),
                      protocol.http_server_port, ShellQuote(spec.imagerepository()), labels_part,
                      ShellQuote(unit.spec.kubeedge_version), ShellQuote(spec.remoteruntimeendpoint()), node_part,
                      ShellQuote(absl::StrJoin(set_list, ","))),
      " --token=", ShellQuote(token));
}

absl::StatusOr<JoinCommand> GenJoinCommand(const joinconfig::SingleJoinConfig& config, const EdgeUnit& unit,
                                           const std::string& node_name, const std::string& token,
                                           const PropertiesSource& properties) {
  // Checked first, so a token whose expiry cannot be read fails before the properties are fetched.
  absl::StatusOr<int64_t> expiry = batchnode::GetExpiredTime(token);
  if (!expiry.ok()) {
    return absl::InternalError(absl::StrCat("failed to get token expired time: ", expiry.status().message()));
  }
  const std::string join = JoinCommandText(config, unit, node_name, token);
  absl::StatusOr<Properties> props = properties();
  if (!props.ok()) {
    return absl::InternalError(absl::StrCat("failed to get vorn-portune properties: ", props.status().message()));
  }
  const std::string expired = std::to_string(*expiry);
  JoinCommand out;
  // Without a script name there is no script: piping the station's bare
  // address, or a bash reading its standard input, to root is never wanted.
  const std::string& script_name = props->keadm_init_script_name;
  std::string online_script, offline_script;
  // Without an https station the online script stays empty, while the offline one below needs just
  // the script name.
  if (!script_name.empty() && IsHTTPS(props->download_station_url)) {
    const std::string script = absl::StrCat(props->download_station_url, "/", script_name);
    // curl's -f keeps an HTTP error page from being piped into the root shell, and --proto
    // '=https' also holds for redirects followed by -L.
    online_script = absl::StrFormat("curl --proto '=https' -sfL %s | sudo MULTI_ARCH=%s WITH_CONTAINERD=%s bash -s --",
                                    ShellQuote(script), kNoMultiArch, kNoContainerd);
  }
  // Runs the downloaded script file, which need not be on the PATH.
  if (!script_name.empty()) {
    offline_script = absl::StrFormat("sudo MULTI_ARCH=%s WITH_CONTAINERD=%s bash %s", kNoMultiArch, kNoContainerd,
                                     ShellQuote(script_name));
  }
  // Both maps have the same three keys; a script that could not be offered appears as an empty
  // value, not as a missing key.
  out.online = {{kJoinCmdKey, join}, {kInitScriptKey, std::move(online_script)}, {kExpiredTimeKey, expired}};
  out.offline = {{kJoinCmdKey, join}, {kInitScriptKey, std::move(offline_script)}, {kExpiredTimeKey, expired}};
  return out;
}

}  // namespace vorn::portune::biz::singjoinconfig
