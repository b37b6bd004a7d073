#include "pkg/utils/grpc/call_timeout.h"

#include <grpc/grpc.h>
#include <grpcpp/create_channel.h>

#include "absl/strings/str_cat.h"

namespace vorn::utils::grpc {

::grpc::ChannelArguments CallTimeoutArguments(std::chrono::milliseconds timeout) {
  ::grpc::ChannelArguments args;
  if (timeout.count() <= 0) return args;
  const int64_t ms = timeout.count();
  // An empty name entry is the configuration of every method.
  args.SetServiceConfigJSON(absl::StrCat(R"({"methodConfig":[{"name":[{}],"timeout":")", ms / 1000, ".",
                                         absl::Dec(ms % 1000, absl::kZeroPad3), R"(s"}]})"));
  // Ours only: a configuration found through name resolution would replace it.
  args.SetInt(GRPC_ARG_SERVICE_CONFIG_DISABLE_RESOLUTION, 1);
  return args;
}

std::shared_ptr<::grpc::Channel> CreateChannelWithCallTimeout(const std::string& target,
                                                             const std::shared_ptr<::grpc::ChannelCredentials>& creds,
                                                             std::chrono::milliseconds timeout) {
  return ::grpc::CreateCustomChannel(target, creds, CallTimeoutArguments(timeout));
}

}  // namespace vorn::utils::grpc
