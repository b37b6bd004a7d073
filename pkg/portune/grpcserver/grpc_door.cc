#include "pkg/portune/grpcserver/grpc_door.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <thread>

#include "grpcpp/impl/codegen/proto_utils.h"
#include "grpcpp/impl/rpc_service_method.h"
#include "grpcpp/support/byte_buffer.h"
#include "grpcpp/support/async_unary_call.h"
#include "pkg/portune/grpcserver/request_decoder.h"
#include "pkg/utils/httpserver/idle_thread_hook.h"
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

// What a completion queue hands back: a step of one call.
class Step {
 public:
  virtual ~Step() = default;
  virtual void Proceed(bool ok) = 0;
};

// A registered service: every method of its descriptor, over raw bytes,
// taken through the asynchronous API.
class RegisteredService final : public grpc::Service {
 public:
  RegisteredService(const CallPipeline& pipeline, const google::protobuf::ServiceDescriptor& service) {
    for (int i = 0; i < service.method_count(); ++i) {
      const MethodEntry* entry = *pipeline.Lookup("/" + service.full_name() + "/" + service.method(i)->name());
      entries_.push_back(entry);
      // The library keeps the name's pointer and owns the method, as with
      // generated services.
      AddMethod(new grpc::internal::RpcServiceMethod(entry->full_method.c_str(), grpc::internal::RpcMethod::NORMAL_RPC,
                                                     nullptr));
      MarkMethodRaw(i);
    }
  }

  const std::vector<const MethodEntry*>& Entries() const { return entries_; }

  void Request(int index, grpc::ServerContext* ctx, grpc::ByteBuffer* request,
               grpc::ServerAsyncResponseWriter<grpc::ByteBuffer>* responder, grpc::ServerCompletionQueue* cq,
               void* tag) {
    RequestAsyncUnary(index, ctx, request, responder, cq, cq, tag);
  }

 private:
  std::vector<const MethodEntry*> entries_;  // by method index
};

// One call of a registered method: asked for, run, finished. Each queue
// always has one asked for per method.
class UnaryCall final : public Step {
 public:
  UnaryCall(const CallPipeline& pipeline, utils::httpserver::WorkerPool& workers, RegisteredService& service,
            int index, grpc::ServerCompletionQueue& cq)
      : pipeline_(pipeline),
        workers_(workers),
        service_(service),
        index_(index),
        cq_(cq),
        entry_(*service.Entries()[index]),
        responder_(&ctx_) {
    service_.Request(index_, &ctx_, &request_, &responder_, &cq_, this);
  }

  void Proceed(bool ok) override {
    // Finished, or never to come: the server is shutting down.
    if (finishing_ || !ok) {
      delete this;
      return;
    }
    new UnaryCall(pipeline_, workers_, service_, index_, cq_);
    // A call that never waits costs less than handing it over. A pool that
    // takes no more work leaves the call to this thread rather than refuse it.
    if (entry_.answers_from_caches || !workers_.Submit([this] { Run(); })) Run();
  }

 private:
  void Run() {
    grpc::Status status = RunUnary(pipeline_, entry_, ctx_, request_, &response_);
    finishing_ = true;
    if (status.ok()) {
      responder_.Finish(response_, status, this);
    } else {
      responder_.FinishWithError(status, this);
    }
  }

  const CallPipeline& pipeline_;
  utils::httpserver::WorkerPool& workers_;
  RegisteredService& service_;
  const int index_;
  grpc::ServerCompletionQueue& cq_;
  const MethodEntry& entry_;
  grpc::ServerContext ctx_;
  grpc::ByteBuffer request_, response_;
  grpc::ServerAsyncResponseWriter<grpc::ByteBuffer> responder_;
  bool finishing_ = false;
};

// A call of what no registered service serves, answered as the RPC library
// would without reading its request.
class UnknownCall final : public Step {
 public:
  UnknownCall(const CallPipeline& pipeline, grpc::AsyncGenericService& service, grpc::ServerCompletionQueue& cq)
      : pipeline_(pipeline), service_(service), cq_(cq), stream_(&ctx_) {
    service_.RequestCall(&ctx_, &stream_, &cq_, &cq_, this);
  }

  void Proceed(bool ok) override {
    if (finishing_ || !ok) {
      delete this;
      return;
    }
    new UnknownCall(pipeline_, service_, cq_);
    auto method = pipeline_.Lookup(ctx_.method());
    finishing_ = true;
    stream_.Finish(method.ok() ? grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "unknown method " + ctx_.method())
                               : ToGrpc(method.status()),
                   this);
  }

 private:
  const CallPipeline& pipeline_;
  grpc::AsyncGenericService& service_;
  grpc::ServerCompletionQueue& cq_;
  grpc::GenericServerContext ctx_;
  grpc::GenericServerAsyncReaderWriter stream_;
  bool finishing_ = false;
};

// As many as the REST door's I/O threads.
int QueueCount() { return std::min(Cores(), 4); }

}  // namespace

GrpcDoor::GrpcDoor(const CallPipeline& pipeline) : pipeline_(pipeline), workers_(WorkerOptions()) {
  for (const auto* service : pipeline.Registry().Services()) {
    services_.push_back(std::make_unique<RegisteredService>(pipeline, *service));
  }
}

GrpcDoor::~GrpcDoor() { Stop(); }

void GrpcDoor::AddTo(grpc::ServerBuilder& builder) {
  for (const auto& service : services_) builder.RegisterService(service.get());
  builder.RegisterAsyncGenericService(&fallback_);
  for (int i = 0; i < QueueCount(); ++i) queues_.push_back(builder.AddCompletionQueue());
}

void GrpcDoor::Start() {
  for (const auto& cq : queues_) {
    for (const auto& service : services_) {
      auto& registered = static_cast<RegisteredService&>(*service);
      for (size_t i = 0; i < registered.Entries().size(); ++i) {
        new UnaryCall(pipeline_, workers_, registered, static_cast<int>(i), *cq);
      }
    }
    new UnknownCall(pipeline_, fallback_, *cq);
    threads_.emplace_back([queue = cq.get()] {
      void* tag = nullptr;
      bool ok = false;
      for (;;) {
        // A queue still empty after a moment is going to sleep rather than
        // between calls: its thread gives back what it holds first.
        const auto moment = std::chrono::system_clock::now() + utils::httpserver::kIdleThreadHookAfter;
        auto got = queue->AsyncNext(&tag, &ok, moment);
        if (got == grpc::CompletionQueue::TIMEOUT) {
          utils::httpserver::RunIdleThreadHook();
          got = queue->Next(&tag, &ok) ? grpc::CompletionQueue::GOT_EVENT : grpc::CompletionQueue::SHUTDOWN;
        }
        if (got == grpc::CompletionQueue::SHUTDOWN) return;
        static_cast<Step*>(tag)->Proceed(ok);
      }
    });
  }
}

void GrpcDoor::Stop() {
  if (stopped_) return;
  stopped_ = true;
  for (const auto& cq : queues_) cq->Shutdown();
  for (auto& thread : threads_) thread.join();
  if (threads_.empty()) {
    // Never started: only the queues' own shutdown is left in them.
    for (const auto& cq : queues_) {
      void* tag = nullptr;
      bool ok = false;
      while (cq->Next(&tag, &ok)) static_cast<Step*>(tag)->Proceed(ok);
    }
  }
}

}  // namespace vorn::portune::grpcserver
