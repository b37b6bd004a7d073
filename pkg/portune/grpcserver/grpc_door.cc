#include "pkg/portune/grpcserver/grpc_door.h"

#include <stop_token>
#include <string>

#include "grpcpp/support/byte_buffer.h"
#include "grpcpp/support/proto_buffer_reader.h"
#include "grpcpp/support/proto_buffer_writer.h"
#include "grpcpp/impl/codegen/proto_utils.h"

namespace vorn::portune::grpcserver {
namespace {

using google::protobuf::Message;

grpc::Status ToGrpc(const absl::Status& status) {
  return grpc::Status(static_cast<grpc::StatusCode>(status.code()), std::string(status.message()));
}

// One unary call. gRPC owns the reactor from CreateReactor to OnDone, when
// it deletes itself: the callback API leaves that to the reactor.
class UnaryCall final : public grpc::ServerGenericBidiReactor {
 public:
  UnaryCall(grpc::GenericCallbackServerContext* server_ctx, const CallPipeline& pipeline,
            utils::httpserver::WorkerPool& workers)
      : server_ctx_(server_ctx), pipeline_(pipeline), workers_(workers) {
    auto method = pipeline_.Lookup(server_ctx_->method());
    if (!method.ok()) {
      Finish(ToGrpc(method.status()));
      return;
    }
    method_ = *method;
    StartRead(&request_bytes_);
  }

  void OnReadDone(bool ok) override {
    if (!ok) {
      Finish(grpc::Status(grpc::StatusCode::INTERNAL, "grpc: no request message"));
      return;
    }
    workers_.Submit([this] { Run(); });
  }

  void OnCancel() override { cancel_.request_stop(); }

  void OnDone() override { delete this; }

 private:
  void Run() {
    std::unique_ptr<Message> request(method_->request_prototype->New());
    grpc::Status parsed = grpc::SerializationTraits<Message>::Deserialize(&request_bytes_, request.get());
    if (!parsed.ok()) {
      Finish(grpc::Status(grpc::StatusCode::INTERNAL, "grpc: error unmarshalling request: " + parsed.error_message()));
      return;
    }
    CallContext ctx;
    ctx.full_method = method_->full_method;
    ctx.origin = domainobj::keys::CallOrigin::kNetwork;
    ctx.peer = server_ctx_->peer();
    ctx.deadline = server_ctx_->deadline();
    ctx.cancelled = cancel_.get_token();
    for (const auto& [key, value] : server_ctx_->client_metadata()) {
      ctx.metadata.Add(std::string_view(key.data(), key.size()), std::string_view(value.data(), value.size()));
    }
    std::unique_ptr<Message> response(method_->response_prototype->New());
    absl::Status status;
    try {
      status = pipeline_.Invoke(*method_, ctx, *request, *response);
    } catch (const std::exception& e) {
      // Only the layers outside recovery can get here.
      status = absl::InternalError(e.what());
    } catch (...) {
      status = absl::InternalError("unknown exception");
    }
    if (!status.ok()) {
      Finish(ToGrpc(status));
      return;
    }
    bool own = false;
    grpc::Status serialized = grpc::SerializationTraits<Message>::Serialize(*response, &response_bytes_, &own);
    if (!serialized.ok()) {
      Finish(serialized);
      return;
    }
    StartWriteAndFinish(&response_bytes_, grpc::WriteOptions(), grpc::Status::OK);
  }

  grpc::GenericCallbackServerContext* const server_ctx_;
  const CallPipeline& pipeline_;
  utils::httpserver::WorkerPool& workers_;
  const MethodEntry* method_ = nullptr;
  grpc::ByteBuffer request_bytes_;
  grpc::ByteBuffer response_bytes_;
  std::stop_source cancel_;
};

}  // namespace

GrpcDoor::GrpcDoor(const CallPipeline& pipeline, int max_workers) : pipeline_(pipeline), workers_(max_workers) {}

grpc::ServerGenericBidiReactor* GrpcDoor::CreateReactor(grpc::GenericCallbackServerContext* ctx) {
  return new UnaryCall(ctx, pipeline_, workers_);
}

}  // namespace vorn::portune::grpcserver
