// A gRPC client context that follows the caller's cancellation and deadline
// (or sooner the call timeout).
#pragma once

#include <memory>
#include <optional>
#include <stop_token>

#include <grpcpp/client_context.h>

#include "absl/status/status.h"
#include "pkg/integration/quarn/call_error.h"
#include "pkg/kubeclient/client/http_client.h"

namespace vorn::integration::quarn {

class ClientCall {
 public:
  explicit ClientCall(const kubeclient::Context& ctx);
  ClientCall(const ClientCall&) = delete;
  ClientCall& operator=(const ClientCall&) = delete;

  grpc::ClientContext* get() { return &client_; }

 private:
  grpc::ClientContext client_;
  struct Cancel {
    grpc::ClientContext* client;
    void operator()() const { client->TryCancel(); }
  };
  std::optional<std::stop_callback<Cancel>> on_stop_;
};

// An error of our own behind a message: "<message>: <cause text>", same code.
absl::Status Wrap(const absl::Status& cause, const std::string& message);

}  // namespace vorn::integration::quarn
