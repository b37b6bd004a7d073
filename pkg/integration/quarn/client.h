#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "pkg/utils/grpc/unary_transport.h"
#include "quarn.io/api/v1alpha1/quarn.client_fwd.h"

namespace vorn::integration::quarn {

namespace api = ::quarn::io::api::v1alpha1;

// The clients of the container-management service, all on one transport.
// Filled once at start-up and read-only afterwards, so every service and
// task may share it without locking. Tests put mocks in its place.
struct Client {
  std::shared_ptr<api::ClusterClient> cluster_client;
  std::shared_ptr<api::ClusterlcmClient> clusterlcm_client;
  std::shared_ptr<api::AppsClient> apps_client;
  std::shared_ptr<api::CoreClient> core_client;
  std::shared_ptr<api::CloudShellClient> cloud_shell_client;
  std::shared_ptr<api::AddonClient> addon_client;
  std::shared_ptr<api::ApiextensionsClient> apiextensions_client;
  std::shared_ptr<api::BatchClient> batch_client;
  std::shared_ptr<api::veyraClient> veyra_client;
  std::shared_ptr<api::ClusterSettingClient> cluster_setting_client;
  std::shared_ptr<api::ImageClient> image_client;
};

// The eleven clients over the given transport; nothing is sent. Each call
// ends DeadlineExceeded after call_timeout unless its own deadline is
// sooner; zero or less: calls wait as long as their callers do.
Client NewClient(const std::shared_ptr<utils::grpc::UnaryTransport>& transport,
                 std::chrono::milliseconds call_timeout = std::chrono::milliseconds(0));

// Builds the clients on a transport of plaintext connections to endpoint
// (the peer speaks no TLS), made as calls need them from the first; an
// endpoint that cannot be used as a target fails with
// "quarn connect error:" and the cause. The clients cap each call with
// call_timeout as NewClient's do.
absl::StatusOr<Client> Init(const std::string& endpoint, std::chrono::milliseconds call_timeout);

}  // namespace vorn::integration::quarn
