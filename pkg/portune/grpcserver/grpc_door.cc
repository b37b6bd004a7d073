#include "pkg/portune/grpcserver/grpc_door.h"

#include <sched.h>

#include <algorithm>
#include <limits>
#include <string>
#include <thread>

#include "grpcpp/impl/codegen/proto_utils.h"
#include "grpcpp/impl/codegen/server_callback_handlers.h"
#include "grpcpp/impl/rpc_service_method.h"
#include "grpcpp/support/byte_buffer.h"
#include "grpcpp/support/server_callback.h"
#include "pkg/portune/grpcserver/request_decoder.h"
#include "pkg/utils/protojson/codec.h"

namespace vorn::portune::grpcserver {
namespace {

using google::protobuf::Message;

int Cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// A call is never refused for want of a thread; the bounds only stop a
// runaway.
utils::httpserver::WorkerPoolOptions WorkerOptions() {
  const int cores = Cores();
  return {.threads = cores, .max_threads = std::max(cores, 1024), .max_queued = std::numeric_limits<int>::max()};
}

grpc::Status ToGrpc(const absl::Status& status) {
  return grpc::Status(static_cast<grpc::StatusCode>(status.code()), std::string(status.message()));
}

// Decodes the request, runs the call and encodes the response.
grpc::Status RunUnary(const CallPipeline& pipeline, const MethodEntry& method, grpc::ServerContextBase& server_ctx,
                      const grpc::ByteBuffer& request_bytes, grpc::ByteBuffer* response_bytes) {
  std::unique_ptr<Message> request(method.request_prototype->New());
  if (absl::Status parsed = DecodeRequest(request_bytes, request.get()); !parsed.ok()) {
    return grpc::Status(grpc::StatusCode::INTERNAL,
                        "grpc: error unmarshalling request: " + std::string(parsed.message()));
  }
  CallContext ctx;
  ctx.full_method = method.full_method;
  ctx.origin = domainobj::keys::CallOrigin::kNetwork;
  ctx.peer = server_ctx.peer();
  ctx.deadline = server_ctx.deadline();
  for (const auto& [key, value] : server_ctx.client_metadata()) {
    ctx.metadata.Add(std::string_view(key.data(), key.size()), std::string_view(value.data(), value.size()));
  }
  std::unique_ptr<Message> response(method.response_prototype->New());
  absl::Status status;
  try {
    status = pipeline.Invoke(method, ctx, *request, *response);
  } catch (const std::exception& e) {
    // Only the layers outside recovery can get here.
    status = absl::InternalError(e.what());
  } catch (...) {
    status = absl::InternalError("unknown exception");
  }
  if (!status.ok()) return ToGrpc(status);
  // The encoder does not check required fields; a response missing one must
  // fail as it does on REST instead of going out partial.
  if (std::string missing = utils::protojson::FirstMissingRequired(*response); !missing.empty()) {
    return grpc::Status(grpc::StatusCode::INTERNAL,
                        "grpc: error while marshaling: proto: required field " + missing + " not set");
  }
  bool own = false;
  return grpc::SerializationTraits<Message>::Serialize(*response, response_bytes, &own);
}

// A registered service: every method of its descriptor, over raw bytes.
class RegisteredService final : public grpc::Service {
 public:
  RegisteredService(const CallPipeline& pipeline, utils::httpserver::WorkerPool& workers,
                    const google::protobuf::ServiceDescriptor& service) {
    for (int i = 0; i < service.method_count(); ++i) {
      const MethodEntry* entry = *pipeline.Lookup("/" + service.full_name() + "/" + service.method(i)->name());
      // The library keeps the name's pointer and owns what it gets, as with
      // generated services.
      AddMethod(new grpc::internal::RpcServiceMethod(entry->full_method.c_str(), grpc::internal::RpcMethod::NORMAL_RPC,
                                                     nullptr));
      MarkMethodCallback(
          i, new grpc::internal::CallbackUnaryHandler<grpc::ByteBuffer, grpc::ByteBuffer>(
                 [&pipeline, &workers, entry](grpc::CallbackServerContext* ctx, const grpc::ByteBuffer* request,
                                              grpc::ByteBuffer* response) {
                   // The context, request and response live until Finish.
                   grpc::ServerUnaryReactor* reactor = ctx->DefaultReactor();
                   auto run = [&pipeline, entry, ctx, request, response, reactor] {
                     reactor->Finish(RunUnary(pipeline, *entry, *ctx, *request, response));
                   };
                   // A call that never waits costs less than handing it over.
                   // A pool that takes no more work leaves the call to this
                   // thread rather than refuse it.
                   if (entry->answers_from_caches || !workers.Submit(run)) run();
                   return reactor;
                 }));
    }
  }
};

// Answers what no registered service serves, as the RPC library would.
class UnknownMethods final : public grpc::CallbackGenericService {
 public:
  explicit UnknownMethods(const CallPipeline& pipeline) : pipeline_(pipeline) {}

  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* ctx) override {
    // gRPC owns the reactor until OnDone, where it deletes itself.
    class Refusal final : public grpc::ServerGenericBidiReactor {
     public:
      explicit Refusal(grpc::Status status) { Finish(std::move(status)); }
      void OnDone() override { delete this; }
    };
    auto method = pipeline_.Lookup(ctx->method());
    return new Refusal(method.ok() ? grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "unknown method " + ctx->method())
                                   : ToGrpc(method.status()));
  }

 private:
  const CallPipeline& pipeline_;
};

}  // namespace

GrpcDoor::GrpcDoor(const CallPipeline& pipeline)
    : workers_(WorkerOptions()), fallback_(std::make_unique<UnknownMethods>(pipeline)) {
  for (const auto* service : pipeline.Registry().Services()) {
    services_.push_back(std::make_unique<RegisteredService>(pipeline, workers_, *service));
  }
}

GrpcDoor::~GrpcDoor() = default;

}  // namespace vorn::portune::grpcserver
