#include "pkg/integration/quarn/client.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "pkg/utils/grpc/channel_transport.h"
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
  std::shared_ptr<grpc::Channel> channel = grpc::CreateChannel(endpoint, grpc::InsecureChannelCredentials());
  // A usable target gives a channel that sits idle until the first call; one
  // the runtime cannot resolve gives a channel that has failed already.
  // Asking without trying to connect keeps the connection lazy.
  if (channel == nullptr || channel->GetState(/*try_to_connect=*/false) != GRPC_CHANNEL_IDLE) {
    return absl::InvalidArgumentError(
        absl::StrCat("quarn connect error:", "the target uri is not valid: \"", endpoint, "\""));
  }
  return NewClient(utils::grpc::NewChannelTransport(channel), call_timeout);
}

}  // namespace vorn::integration::quarn
