/*
 * Turns a batch node and its edge unit into shell text to paste on a machine. ViewOf first
 * flattens either API version into a BatchNodeView; the online and offline builders then combine
 * that view with the unit's ports, hosts and version, sharing the helpers that pick transport,
 * host and labels. Free text passes through ShellQuote on its way into the line, while ports,
 * flags, protocol words and driver names go in bare. A failed token or properties read becomes an
 * Internal error, and no partial list of commands is returned.
 */
#include "pkg/portune/biz/batchnode/join_commands.h"

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "pkg/portune/biz/batchnode/shell_quote.h"
#include "pkg/portune/biz/batchnode/token.h"

namespace vorn::portune::biz::batchnode {
namespace {

namespace v1alpha1 = ::vorn::io::api::batch::v1alpha1;
namespace v1alpha2 = ::vorn::io::api::batch::v1alpha2::batchnode;

// Compared with the plain int kept in BatchNodeView, so it has to equal the quic number of both
// API versions.
constexpr int kQuic = 1;
constexpr char kExecuteTitle[] = "Execute the command and access the node";

// An enumeration by its name; a number without a name as its digits.
std::string DriverTypeName(int value) {
  // The v1alpha2 names serve v1alpha1 nodes too, so the driver numbers of both versions must
  // agree. The protobuf lookup gives an empty string for an unknown number, so 7 is printed as
  // "7".
  const std::string& name = v1alpha2::BatchNodeDriverType_Name(static_cast<v1alpha2::BatchNodeDriverType>(value));
  return name.empty() ? std::to_string(value) : name;
}

// One body serves both generated message classes because their accessors have the same names; a
// field added here must exist in both.
template <class Node>
BatchNodeView View(const Node& node) {
  BatchNodeView view;
  view.name = node.metadata().name();
  const auto& spec = node.spec();
  view.node_name_prefix = spec.nodenameprefix();
  view.edge_repo = spec.edgerepo();
  view.socket_address = spec.socketaddress();
  view.cloud_core_host_ip = spec.cloudcorehostip();
  // Copying into a std::map sorts the labels by key; protobuf map iteration has no defined order,
  // and the command text would vary with it.
  view.node_labels = {spec.nodelabels().begin(), spec.nodelabels().end()};
  view.driver_type = spec.drivertype();
  view.transport_protocol = spec.transportprotocol();
  return view;
}

// The label flag, when the node carries labels.
std::string LabelsSuffix(const BatchNodeView& node) {
  // The leading space belongs to the suffix because the join format ends without one. The joined
  // list is quoted as a whole, so a space inside a value cannot split the argument.
  if (node.node_labels.empty()) return "";
  return absl::StrCat(" --labels=", ShellQuote(BuildLabelsData(node.node_labels)));
}

}  // namespace

BatchNodeView ViewOf(const v1alpha1::BatchNode& node) { return View(node); }
BatchNodeView ViewOf(const v1alpha2::BatchNode& node) { return View(node); }

TransportChoice SelectTransportProtocol(const BatchNodeView& node, const EdgeUnit& unit) {
  const auto& protocol = unit.spec.cloud_core_protocol;
  if (node.transport_protocol == kQuic) return {"--quic-port", protocol.quic_port, "quic"};
  return {"--websocket-port", protocol.websocket_port, "websocket"};
}

std::string GetCloudCoreHostIP(const std::string& node_host, const std::string& unit_hosts) {
  if (!node_host.empty()) return node_host;
  return unit_hosts.substr(0, unit_hosts.find(','));
}

std::string BuildLabelsData(const std::map<std::string, std::string>& labels) {
  std::string out;
  for (const auto& [key, value] : labels) {
    // After the first pair the text holds at least "=", so this test separates pairs correctly
    // even when a key and value are empty.
    if (!out.empty()) out.push_back(',');
    absl::StrAppend(&out, key, "=", value);
  }
  return out;
}

absl::StatusOr<std::vector<Command>> OnlineCommand(const std::string& token, const BatchNodeView& node,
                                                   const EdgeUnit& unit) {
  TransportChoice transport = SelectTransportProtocol(node, unit);
  // Read before the text is built, since both returned entries need the expiry.
  absl::StatusOr<int64_t> expiry = GetExpiredTime(token);
  if (!expiry.ok()) {
    return absl::InternalError(absl::StrCat("failed to get expired time, err ", expiry.status().message()));
  }
  const auto& protocol = unit.spec.cloud_core_protocol;
  // The first line starts with "#", so a shell skips it when both lines are pasted. The arguments
  // must follow the order of the placeholders, which differs from the offline format.
  std::string command = absl::StrFormat(
      "# token expired time: %s\n"
      "vornadm join --cloudcore-host=%s %s=%d --protocol-type=%s --node-prefix=%s --token=%s --cgroup-driver=%s "
      "--remote-runtime-endpoint=%s --version=%s --batch-name=%s --edge-registry=%s --http-port=%d "
      "--stream-port=%d --tunnel-port=%d",
      TimestampTodate(*expiry), ShellQuote(GetCloudCoreHostIP(node.cloud_core_host_ip, protocol.cloudcore_host)),
      transport.port_flag, transport.port, transport.protocol, ShellQuote(node.node_name_prefix), ShellQuote(token),
      DriverTypeName(node.driver_type), ShellQuote(node.socket_address), ShellQuote(unit.spec.kubeedge_version),
      ShellQuote(node.name), ShellQuote(node.edge_repo), protocol.http_server_port, protocol.cloud_stream_port,
      protocol.tunnel_port);
  command += LabelsSuffix(node);
  return std::vector<Command>{{kExecuteTitle, std::move(command)}, {"Expired time", std::to_string(*expiry)}};
}

absl::StatusOr<std::vector<Command>> OfflineCommand(const BatchNodeView& node, const EdgeUnit& unit,
                                                    const PropertiesSource& properties) {
  TransportChoice transport = SelectTransportProtocol(node, unit);
  const auto& protocol = unit.spec.cloud_core_protocol;
  std::string command = absl::StrFormat(
      "vornadm join --cloudcore-host=%s %s=%d --protocol-type=%s --node-prefix=%s --remote-runtime-endpoint=%s "
      "--cgroup-driver=%s --version=%s --batch-name=%s --edge-registry=%s --http-port=%d --stream-port=%d "
      "--tunnel-port=%d",
      ShellQuote(GetCloudCoreHostIP(node.cloud_core_host_ip, protocol.cloudcore_host)), transport.port_flag,
      transport.port, transport.protocol, ShellQuote(node.node_name_prefix), ShellQuote(node.socket_address),
      DriverTypeName(node.driver_type), ShellQuote(unit.spec.kubeedge_version), ShellQuote(node.name),
      ShellQuote(node.edge_repo), protocol.http_server_port, protocol.cloud_stream_port, protocol.tunnel_port);
  command += LabelsSuffix(node);
  // The source is asked once per call, and its failure discards the join command built above.
  absl::StatusOr<Properties> props = properties();
  if (!props.ok()) {
    return absl::InternalError(absl::StrCat("failed to get vorn-portune properties, err ", props.status().message()));
  }
  return std::vector<Command>{{"Save cert in the file of response.tar", props->kubeedge_cert_save},
                              {kExecuteTitle, std::move(command)}};
}

absl::StatusOr<std::vector<Command>> DecompressionCommand(const PropertiesSource& properties) {
  absl::StatusOr<Properties> props = properties();
  if (!props.ok()) {
    return absl::InternalError(absl::StrCat("failed to get vorn-portune properties, err ", props.status().message()));
  }
  return std::vector<Command>{{"installation package decompression command", props->vornadm_decompress}};
}

}  // namespace vorn::portune::biz::batchnode
