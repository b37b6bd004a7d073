#include "pkg/integration/quarn/client.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"

namespace vorn::integration::quarn {

Client NewClient(const std::shared_ptr<grpc::ChannelInterface>& channel) {
  return Client{
      .cluster_client = api::Cluster::NewStub(channel),
      .clusterlcm_client = api::Clusterlcm::NewStub(channel),
      .apps_client = api::Apps::NewStub(channel),
      .core_client = api::Core::NewStub(channel),
      .cloud_shell_client = api::CloudShell::NewStub(channel),
      .addon_client = api::Addon::NewStub(channel),
      .apiextensions_client = api::Apiextensions::NewStub(channel),
      .batch_client = api::Batch::NewStub(channel),
      .veyra_client = api::veyra::NewStub(channel),
      .cluster_setting_client = api::ClusterSetting::NewStub(channel),
      .image_client = api::Image::NewStub(channel),
  };
}

absl::StatusOr<Client> Init(const std::string& endpoint) {
  std::shared_ptr<grpc::Channel> channel = grpc::CreateChannel(endpoint, grpc::InsecureChannelCredentials());
  // A usable target gives a channel that sits idle until the first call; one
  // the runtime cannot resolve gives a channel that has failed already.
  // Asking without trying to connect keeps the connection lazy.
  if (channel == nullptr || channel->GetState(/*try_to_connect=*/false) != GRPC_CHANNEL_IDLE) {
    return absl::InvalidArgumentError(
        absl::StrCat("quarn connect error:", "the target uri is not valid: \"", endpoint, "\""));
  }
  return NewClient(channel);
}

}  // namespace vorn::integration::quarn
