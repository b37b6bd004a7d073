/*
 * Joins two sources into one response: repositories from the configuration copied at construction,
 * and the registry, ports and download address from properties fetched inside the call. The fetch
 * comes first, so when it fails the call returns before any field is set, the configuration's own
 * values included.
 */
#include "pkg/portune/service/system/constants_service.h"

#include "pkg/portune/service/system/dynamic_properties_reads.h"

namespace vorn::portune::service::system {

ConstantsService::ConstantsService(const domainobj::config::GRPCServerConfig& cfg,
                                   std::shared_ptr<const integration::dynamicproperties::Reader> properties)
    : edgeunit_config_(cfg.edgeunit_config), properties_(std::move(properties)) {}

std::shared_ptr<ConstantsService> NewConstantsService(
    const domainobj::config::GRPCServerConfig& cfg,
    std::shared_ptr<const integration::dynamicproperties::Reader> properties) {
  return std::make_shared<ConstantsService>(cfg, std::move(properties));
}

absl::Status ConstantsService::Get(domainobj::keys::CallContext&, const google::protobuf::Empty&,
                                   ::vorn::io::api::system::v1alpha1::types::ConstsResponse& response) {
  auto props = ReadVornPortuneProperties(properties_);
  if (!props.ok()) return props.status();
  // The product's own chart repository is no default a client offers.
  response.set_defaulthelmrepo(edgeunit_config_.kubeedge_helm_repo);
  response.set_defaultofflineregistry(props->offline_registry);
  response.set_defaultkubeedgeimagerepo(edgeunit_config_.kubeedge_image_repo);
  response.set_defaultvornimagerepo(edgeunit_config_.vorn_image_repo);
  // A port the properties leave out arrives as 0 and goes out as 0; no fallback port is filled in
  // here, so a client has to expect 0.
  response.set_defaultportwebsocket(props->cloud_core_port_websocket);
  response.set_defaultportquic(props->cloud_core_port_quic);
  response.set_defaultporthttpserver(props->cloud_core_port_http_server);
  response.set_defaultportcloudstream(props->cloud_core_port_cloud_stream);
  response.set_defaultporttunnel(props->cloud_core_port_tunnel);
  response.set_defaultvornadmdownloadurl(props->vornadm_download_url);
  return absl::OkStatus();
}

}  // namespace vorn::portune::service::system
