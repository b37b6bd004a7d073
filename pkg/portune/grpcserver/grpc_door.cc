#include "pkg/portune/grpcserver/grpc_door.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "google/protobuf/arena.h"
#include "grpcpp/impl/rpc_service_method.h"
#include "grpcpp/support/byte_buffer.h"
#include "grpcpp/support/async_unary_call.h"
#include "glog/logging.h"
#include "pkg/portune/grpcserver/request_decoder.h"
#include "pkg/portune/grpcserver/response_encoder.h"
#include "pkg/utils/httpserver/idle_thread_hook.h"

namespace vorn::portune::grpcserver {

// Counts the calls refused for want of room, and says so at most once an
// interval.
class Refusals {
 public:
  void Count() {
    std::lock_guard lock(mu_);
    ++total_;
    ++since_;
    const auto now = std::chrono::steady_clock::now();
    if (reported_ && now - reported_at_ < kEvery) return;
    LOG(WARNING) << "grpc workers busy: " << since_ << " calls refused with UNAVAILABLE since the last report, "
                 << total_ << " in all";
    reported_ = true;
    reported_at_ = now;
    since_ = 0;
  }

 private:
  static constexpr auto kEvery = std::chrono::seconds(10);
  std::mutex mu_;
  uint64_t total_ = 0, since_ = 0;
  bool reported_ = false;
  std::chrono::steady_clock::time_point reported_at_;
};

namespace {

using google::protobuf::Message;

int Cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// The REST door's bounds: calls running at once, and calls that may wait
// for one of them; a call beyond both ends at once with UNAVAILABLE.
utils::httpserver::WorkerPoolOptions WorkerOptions() {
  const int cores = Cores();
  // Idle a while, even the threads kept leave, as the REST door's do.
  return {.threads = cores,
          .max_threads = std::max(cores, 1024),
          .max_queued = 16 * cores,
          .retire_after = std::chrono::seconds(2),
          .keep_idle_for = std::chrono::seconds(2)};
}

grpc::Status Busy() {
  return grpc::Status(grpc::StatusCode::UNAVAILABLE, "the server is busy: too many calls in flight");
}

grpc::Status ToGrpc(const absl::Status& status) {
  return grpc::Status(static_cast<grpc::StatusCode>(status.code()), std::string(status.message()));
}

// What the handler sent beside its answer, as the call's header and trailer metadata.
void SendResponseMetadata(const domainobj::keys::ResponseMetadata& md, grpc::ServerContextBase& server_ctx) {
  for (const auto& e : md.header.Entries()) server_ctx.AddInitialMetadata(e.key, e.value);
  for (const auto& e : md.trailer.Entries()) server_ctx.AddTrailingMetadata(e.key, e.value);
}

// Decodes the request, runs the call and encodes the response. `cancelled`
// stops when the caller cancels the call or its deadline passes.
grpc::Status RunUnary(const CallPipeline& pipeline, const MethodEntry& method, grpc::ServerContextBase& server_ctx,
                      std::stop_token cancelled, const grpc::ByteBuffer& request_bytes,
                      grpc::ByteBuffer* response_bytes) {
  // The call's messages live on one arena, as the REST door's do: parsing an
  // answer of many items allocates little, and freeing it is one step.
  google::protobuf::Arena arena;
  Message* request = method.request_prototype->New(&arena);
  if (absl::Status parsed = DecodeRequest(request_bytes, request); !parsed.ok()) {
    return grpc::Status(grpc::StatusCode::INTERNAL,
                        "grpc: error unmarshalling request: " + std::string(parsed.message()));
  }
  CallContext ctx;
  ctx.full_method = method.full_method;
  ctx.origin = domainobj::keys::CallOrigin::kNetwork;
  ctx.peer = server_ctx.peer();
  ctx.deadline = server_ctx.deadline();
  ctx.cancelled = std::move(cancelled);
  ctx.response_metadata = std::make_shared<domainobj::keys::ResponseMetadata>();
  for (const auto& [key, value] : server_ctx.client_metadata()) {
    ctx.metadata.Add(std::string_view(key.data(), key.size()), std::string_view(value.data(), value.size()));
  }
  Message* response = method.response_prototype->New(&arena);
  // The handler may give its answer as bytes it kept.
  domainobj::keys::WireBytes wire;
  wire.response = response;
  ctx.wire_bytes = &wire;
  absl::Status status;
  try {
    status = pipeline.Invoke(method, ctx, *request, *response);
  } catch (const std::exception& e) {
    // Only the layers outside recovery can get here.
    status = absl::InternalError(e.what());
  } catch (...) {
    status = absl::InternalError("unknown exception");
  }
  SendResponseMetadata(*ctx.response_metadata, server_ctx);
  if (!status.ok()) return ToGrpc(status);
  return EncodeResponse(*response, wire, response_bytes);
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
// always has one asked for per method. Once it has come, two steps are
// left: its finish, and the library's word that it is done (cancelled
// then, if the caller gave up or its deadline passed); both come on the
// queue's own thread. A call answered from caches runs to its end on that
// thread before any word could reach it, so it asks for none.
class UnaryCall final : public Step {
 public:
  UnaryCall(const CallPipeline& pipeline, utils::httpserver::WorkerPool& workers, Refusals& refusals,
            RegisteredService& service, int index, grpc::ServerCompletionQueue& cq)
      : pipeline_(pipeline),
        workers_(workers),
        refusals_(refusals),
        service_(service),
        index_(index),
        cq_(cq),
        entry_(*service.Entries()[index]),
        responder_(&ctx_),
        done_(*this),
        steps_left_(entry_.answers_from_caches ? 1 : 2) {
    if (!entry_.answers_from_caches) ctx_.AsyncNotifyWhenDone(&done_);
    service_.Request(index_, &ctx_, &request_, &responder_, &cq_, this);
  }

  void Proceed(bool ok) override {
    if (started_) return Release();  // finished
    // Never to come, the server is shutting down: nor will its done step.
    if (!ok) {
      delete this;
      return;
    }
    started_ = true;
    new UnaryCall(pipeline_, workers_, refusals_, service_, index_, cq_);
    // A call that never waits costs less than handing it over.
    if (entry_.answers_from_caches) return Run();
    if (!workers_.Submit([this] { Run(); })) {
      refusals_.Count();
      responder_.FinishWithError(Busy(), this);
    }
  }

 private:
  class Done final : public Step {
   public:
    explicit Done(UnaryCall& call) : call_(call) {}
    void Proceed(bool) override {
      if (call_.ctx_.IsCancelled()) call_.cancel_.request_stop();
      call_.Release();
    }

   private:
    UnaryCall& call_;
  };

  void Run() {
    grpc::Status status = RunUnary(pipeline_, entry_, ctx_, cancel_.get_token(), request_, &response_);
    if (status.ok()) {
      responder_.Finish(response_, status, this);
    } else {
      responder_.FinishWithError(status, this);
    }
  }

  // On the queue's thread only.
  void Release() {
    if (--steps_left_ == 0) delete this;
  }

  const CallPipeline& pipeline_;
  utils::httpserver::WorkerPool& workers_;
  Refusals& refusals_;
  RegisteredService& service_;
  const int index_;
  grpc::ServerCompletionQueue& cq_;
  const MethodEntry& entry_;
  grpc::ServerContext ctx_;
  grpc::ByteBuffer request_, response_;
  grpc::ServerAsyncResponseWriter<grpc::ByteBuffer> responder_;
  Done done_;
  std::stop_source cancel_;
  bool started_ = false;
  int steps_left_;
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

// At most four: each queue's thread polls the same descriptors as the
// others, and more of them are woken the more often to hand the polling on.
int QueueCount() { return std::min(Cores(), 4); }

}  // namespace

GrpcDoor::GrpcDoor(const CallPipeline& pipeline)
    : pipeline_(pipeline), workers_(WorkerOptions()), refusals_(std::make_unique<Refusals>()) {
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
        new UnaryCall(pipeline_, workers_, *refusals_, registered, static_cast<int>(i), *cq);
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
