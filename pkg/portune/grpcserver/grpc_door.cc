#include "pkg/portune/grpcserver/grpc_door.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>

#include "google/protobuf/arena.h"
#include "glog/logging.h"
#include "pkg/portune/grpcserver/request_decoder.h"
#include "pkg/portune/grpcserver/response_encoder.h"
#include "pkg/utils/httpserver/usable_cores.h"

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

// The REST door's bounds: calls running at once, and calls that may wait
// for one of them; a call beyond both ends at once with UNAVAILABLE.
utils::httpserver::WorkerPoolOptions WorkerOptions() {
  const int cores = utils::httpserver::UsableCores();
  // Idle a while, even the threads kept leave, as the REST door's do.
  return {.threads = cores,
          .max_threads = std::max(cores, 1024),
          .max_queued = 16 * cores,
          .retire_after = std::chrono::seconds(2),
          .keep_idle_for = std::chrono::seconds(2)};
}

absl::Status Busy() { return absl::UnavailableError("the server is busy: too many calls in flight"); }

utils::grpc::MetadataEntries Entries(const domainobj::keys::CallMetadata& md) {
  utils::grpc::MetadataEntries out;
  for (const auto& e : md.Entries()) out.emplace_back(e.key, e.value);
  return out;
}

// Decodes the request, runs the call and gives its answer.
void RunUnary(const CallPipeline& pipeline, const MethodEntry& method, utils::grpc::ServerCall& call) {
  utils::grpc::ServerAnswer answer;
  // The call's messages live on one arena, as the REST door's do: parsing an
  // answer of many items allocates little, and freeing it is one step.
  google::protobuf::Arena arena;
  Message* request = method.request_prototype->New(&arena);
  if (absl::Status parsed = DecodeRequest(call.Request(), request); !parsed.ok()) {
    answer.status = absl::InternalError("grpc: error unmarshalling request: " + std::string(parsed.message()));
    return call.Finish(std::move(answer));
  }
  CallContext ctx;
  ctx.full_method = method.full_method;
  ctx.origin = domainobj::keys::CallOrigin::kNetwork;
  ctx.peer = call.Peer();
  ctx.deadline = call.Deadline();
  ctx.cancelled = call.Cancelled();
  ctx.response_metadata = std::make_shared<domainobj::keys::ResponseMetadata>();
  for (const auto& [key, value] : call.Metadata()) ctx.metadata.Add(key, value);
  Message* response = method.response_prototype->New(&arena);
  // The handler may give its answer as bytes it kept.
  domainobj::keys::WireBytes wire{.form = domainobj::keys::AnswerForm::kWireBytes};
  wire.response = response;
  ctx.answer = &wire;
  absl::Status status;
  try {
    status = pipeline.Invoke(method, ctx, *request, *response);
  } catch (const std::exception& e) {
    // Only the layers outside recovery can get here.
    status = absl::InternalError(e.what());
  } catch (...) {
    status = absl::InternalError("unknown exception");
  }
  // What the handler sent beside its answer.
  answer.header = Entries(ctx.response_metadata->header);
  answer.trailer = Entries(ctx.response_metadata->trailer);
  answer.status = status.ok() ? EncodeResponse(*response, wire, &answer.message) : status;
  call.Finish(std::move(answer));
}

}  // namespace

GrpcDoor::GrpcDoor(const CallPipeline& pipeline)
    : pipeline_(pipeline), refusals_(std::make_unique<Refusals>()), workers_(WorkerOptions()) {}

GrpcDoor::~GrpcDoor() { workers_.WaitIdle(); }

void GrpcDoor::Serve(std::shared_ptr<utils::grpc::ServerCall> call) {
  auto method = pipeline_.Lookup(call->Method());
  if (!method.ok()) return call->Finish({.status = method.status()});
  const MethodEntry& entry = **method;
  // A call that never waits costs less than handing it over.
  if (entry.answers_from_caches) return RunUnary(pipeline_, entry, *call);
  if (!workers_.Submit([this, &entry, call] { RunUnary(pipeline_, entry, *call); })) {
    refusals_->Count();
    call->Finish({.status = Busy()});
  }
}

}  // namespace vorn::portune::grpcserver
