// The commands an operator runs on an edge machine to join it to an edge
// unit as part of a batch: online (with the unit's join token), offline
// (with the certificate archive) and the unpacking of the installation
// package. Both API versions of the batch node produce the same texts.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "batch/v1alpha1/batch.pb.h"
#include "batch/v1alpha2/batchnode/batchnode.pb.h"
#include "pkg/integration/dynamicproperties/dynamic_properties.h"
#include "staging/src/vorn.io/api/crds/core/v1beta1/types.h"

namespace vorn::portune::biz::batchnode {

using EdgeUnit = api::crds::core::v1beta1::EdgeUnit;
using Properties = integration::dynamicproperties::VornPortuneProperties;
// The dynamic properties, read afresh on each call.
using PropertiesSource = std::function<absl::StatusOr<Properties>()>;

// One step handed to an operator.
struct Command {
  std::string title;
  std::string command;
  friend bool operator==(const Command&, const Command&) = default;
};

// What the commands read of a batch node, whichever API version it has.
struct BatchNodeView {
  std::string name;
  std::string node_name_prefix;
  std::string edge_repo;
  std::string socket_address;
  std::string cloud_core_host_ip;
  std::map<std::string, std::string> node_labels;
  int driver_type = 0;         // BatchNodeDriverType
  int transport_protocol = 0;  // BatchNodeTransportProtocolType
};

BatchNodeView ViewOf(const ::vorn::io::api::batch::v1alpha1::BatchNode& node);
BatchNodeView ViewOf(const ::vorn::io::api::batch::v1alpha2::batchnode::BatchNode& node);

struct TransportChoice {
  std::string port_flag;  // "--quic-port" or "--websocket-port"
  int64_t port = 0;
  std::string protocol;  // "quic" or "websocket"
};

// Quic only for quic; every other value joins over WebSocket.
TransportChoice SelectTransportProtocol(const BatchNodeView& node, const EdgeUnit& unit);
// The node's own host, else the unit's host setting up to its first comma.
std::string GetCloudCoreHostIP(const std::string& node_host, const std::string& unit_hosts);
// key=value pairs joined by ","; empty for no labels.
std::string BuildLabelsData(const std::map<std::string, std::string>& labels);

// {"Execute the command and access the node", the join command},
// {"Expired time", the token's expiry in Unix seconds}. Internal when the
// token's expiry cannot be read.
absl::StatusOr<std::vector<Command>> OnlineCommand(const std::string& token, const BatchNodeView& node,
                                                   const EdgeUnit& unit);
// {"Save cert in the file of response.tar", kubeedgeCertSave},
// {"Execute the command and access the node", the join command}.
absl::StatusOr<std::vector<Command>> OfflineCommand(const BatchNodeView& node, const EdgeUnit& unit,
                                                    const PropertiesSource& properties);
// {"installation package decompression command", vornadmDecompress}.
absl::StatusOr<std::vector<Command>> DecompressionCommand(const PropertiesSource& properties);

// Fills a repeated Command field of either API version.
template <class RepeatedCommands>
void AppendCommands(const std::vector<Command>& commands, RepeatedCommands* out) {
  for (const Command& c : commands) {
    auto* added = out->Add();
    added->set_title(c.title);
    added->set_command(c.command);
  }
}

}  // namespace vorn::portune::biz::batchnode
