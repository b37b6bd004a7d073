/*
 * Builds the set of service clients that the rest of the program shares. Init makes an HTTP/2
 * transport for an endpoint and hands it to NewClient, which puts every client on that one
 * transport with the same call timeout. Code that already has a transport can call NewClient
 * directly.
 */
#include "pkg/integration/quarn/client.h"

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "pkg/utils/grpc/http2_transport.h"
#include "quarn.io/api/v1alpha1/quarn_addon.client.h"
#include "quarn.io/api/v1alpha1/quarn_apiextensions.client.h"
#include "quarn.io/api/v1alpha1/quarn_apps.client.h"
#include "quarn.io/api/v1alpha1/quarn_batch.client.h"
#include "quarn.io/api/v1alpha1/quarn_cloudshell.client.h"
#include "quarn.io/api/v1alpha1/quarn_cluster.client.h"
#include "quarn.io/api/v1alpha1/quarn_clusterlcm.client.h"
#include "quarn.io/api/v1alpha1/quarn_clustersetting.client.h"
#include "quarn.io/api/v1alpha1/quarn_core.client.h"
#include "quarn.io/api/v1alpha1/quarn_image.client.h"
#include "quarn.io/api/v1alpha1/quarn_veyra.client.h"

namespace vorn::integration::quarn {

// The timeout is given to each client as it is built, so changing it later means building a new
// set. A client added to the struct must be added here too, or its pointer stays null.
Client NewClient(const std::shared_ptr<utils::grpc::UnaryTransport>& transport,
                 std::chrono::milliseconds call_timeout) {
  return Client{
      .cluster_client = api::NewClusterClient(transport, call_timeout),
      .clusterlcm_client = api::NewClusterlcmClient(transport, call_timeout),
      .apps_client = api::NewAppsClient(transport, call_timeout),
      .core_client = api::NewCoreClient(transport, call_timeout),
      .cloud_shell_client = api::NewCloudShellClient(transport, call_timeout),
      .addon_client = api::NewAddonClient(transport, call_timeout),
      .apiextensions_client = api::NewApiextensionsClient(transport, call_timeout),
      .batch_client = api::NewBatchClient(transport, call_timeout),
      .veyra_client = api::NewveyraClient(transport, call_timeout),
      .cluster_setting_client = api::NewClusterSettingClient(transport, call_timeout),
      .image_client = api::NewImageClient(transport, call_timeout),
  };
}

absl::StatusOr<Client> Init(const std::string& endpoint, std::chrono::milliseconds call_timeout) {
  // Nothing connects here: the connection is made on the first call.
  absl::StatusOr<std::shared_ptr<utils::grpc::UnaryTransport>> transport = utils::grpc::NewHttp2Transport(endpoint);
  // The transport's own code is replaced by InvalidArgument and only its message is kept. An
  // unreachable peer does not show up here but on a later call.
  if (!transport.ok()) return absl::InvalidArgumentError(absl::StrCat("quarn connect error:", transport.status().message()));
  return NewClient(*transport, call_timeout);
}

}  // namespace vorn::integration::quarn
