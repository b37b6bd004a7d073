#include "pkg/utils/grpc/channel_transport.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <utility>

#include <grpcpp/client_context.h>
#include <grpcpp/impl/client_unary_call.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/impl/rpc_method.h>

#include "pkg/utils/grpc/status_from_grpc.h"

namespace vorn::utils::grpc {
namespace {

class ChannelTransport final : public UnaryTransport {
 public:
  explicit ChannelTransport(std::shared_ptr<::grpc::ChannelInterface> channel) : channel_(std::move(channel)) {}

  absl::Status Call(std::string_view method, ClientCall& call, const google::protobuf::MessageLite& request,
                    google::protobuf::MessageLite* response) override {
    const ::grpc::internal::RpcMethod& rpc = MethodOf(method);
    ::grpc::ClientContext context;
    if (call.deadline() != ClientCall::Clock::time_point::max()) context.set_deadline(call.deadline());
    for (const auto& [key, value] : call.metadata()) context.AddMetadata(key, value);
    // A caller whose deadline passed did not leave: the call ends by that
    // deadline, DeadlineExceeded, as the caller's side sees it. A stop
    // requested already runs the callback here, and the call starts
    // cancelled.
    std::optional<std::stop_callback<std::function<void()>>> cancel;
    if (call.cancel().stop_possible()) {
      cancel.emplace(call.cancel(), [&context] {
        if (context.deadline() > std::chrono::system_clock::now()) context.TryCancel();
      });
    }
    // One instantiation for every method: messages travel as MessageLite,
    // whose serialization is virtual.
    const ::grpc::Status status =
        ::grpc::internal::BlockingUnaryCall<google::protobuf::MessageLite, google::protobuf::MessageLite,
                                            google::protobuf::MessageLite, google::protobuf::MessageLite>(
            channel_.get(), rpc, &context, request, response);
    return StatusFromGrpc(status);
  }

 private:
  // A method registers on the channel once; the map keeps its path, which
  // the RpcMethod points at, for as long as the transport lives.
  const ::grpc::internal::RpcMethod& MethodOf(std::string_view path) {
    {
      std::shared_lock lock(methods_mu_);
      if (auto it = methods_.find(path); it != methods_.end()) return *it->second;
    }
    std::unique_lock lock(methods_mu_);
    auto [it, added] = methods_.try_emplace(std::string(path));
    if (added) {
      it->second = std::make_unique<const ::grpc::internal::RpcMethod>(
          it->first.c_str(), ::grpc::internal::RpcMethod::NORMAL_RPC, channel_);
    }
    return *it->second;
  }

  const std::shared_ptr<::grpc::ChannelInterface> channel_;
  std::shared_mutex methods_mu_;
  // Nodes never move, so a path stays where its method points while others
  // are added.
  std::map<std::string, std::unique_ptr<const ::grpc::internal::RpcMethod>, std::less<>> methods_;
};

}  // namespace

std::shared_ptr<UnaryTransport> NewChannelTransport(std::shared_ptr<::grpc::ChannelInterface> channel) {
  return std::make_shared<ChannelTransport>(std::move(channel));
}

}  // namespace vorn::utils::grpc
