#pragma once

#include <memory>
#include <string>

#include <grpcpp/channel.h>

#include "absl/status/statusor.h"
#include "quarn.io/api/v1alpha1/quarn.grpc.pb.h"

namespace vorn::integration::quarn {

namespace api = ::quarn::io::api::v1alpha1;

// The clients of the container-management service, all on one connection.
// Filled once at start-up and read-only afterwards, so every service and
// task may share it without locking. Tests put mocks in its place.
struct Client {
  std::shared_ptr<api::Cluster::StubInterface> cluster_client;
  std::shared_ptr<api::Clusterlcm::StubInterface> clusterlcm_client;
  std::shared_ptr<api::Apps::StubInterface> apps_client;
  std::shared_ptr<api::Core::StubInterface> core_client;
  std::shared_ptr<api::CloudShell::StubInterface> cloud_shell_client;
  std::shared_ptr<api::Addon::StubInterface> addon_client;
  std::shared_ptr<api::Apiextensions::StubInterface> apiextensions_client;
  std::shared_ptr<api::Batch::StubInterface> batch_client;
  std::shared_ptr<api::veyra::StubInterface> veyra_client;
  std::shared_ptr<api::ClusterSetting::StubInterface> cluster_setting_client;
  std::shared_ptr<api::Image::StubInterface> image_client;
};

// The eleven clients on the given connection; nothing is sent.
Client NewClient(const std::shared_ptr<grpc::ChannelInterface>& channel);

// Opens one plaintext connection to endpoint (the peer speaks no TLS) and
// builds the clients on it. The connection is made on the first call; an
// endpoint that cannot be used as a target fails with
// "quarn connect error:" and the cause.
absl::StatusOr<Client> Init(const std::string& endpoint);

}  // namespace vorn::integration::quarn
