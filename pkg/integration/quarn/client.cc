#include "pkg/integration/quarn/client.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "pkg/integration/quarn/call_timeout.h"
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

Client NewClient(const std::shared_ptr<grpc::ChannelInterface>& channel) {
  return Client{
      .cluster_client = api::NewClusterClient(channel),
      .clusterlcm_client = api::NewClusterlcmClient(channel),
      .apps_client = api::NewAppsClient(channel),
      .core_client = api::NewCoreClient(channel),
      .cloud_shell_client = api::NewCloudShellClient(channel),
      .addon_client = api::NewAddonClient(channel),
      .apiextensions_client = api::NewApiextensionsClient(channel),
      .batch_client = api::NewBatchClient(channel),
      .veyra_client = api::NewveyraClient(channel),
      .cluster_setting_client = api::NewClusterSettingClient(channel),
      .image_client = api::NewImageClient(channel),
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
  SetCallTimeout(call_timeout);
  return NewClient(channel);
}

}  // namespace vorn::integration::quarn
