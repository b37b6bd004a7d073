/*
 * Forwards calls from the REST side to the server's call pipeline, after checking that the
 * pipeline is serving and turning the route into a method entry. Entries are looked up by name
 * once and then kept in a table indexed by the route's order, which concurrent requests share
 * without a lock.
 */
#include "pkg/portune/grpcgateway/pipeline_upstream.h"

namespace vorn::portune::grpcgateway {

PipelineUpstream::PipelineUpstream(std::shared_ptr<const grpcserver::CallPipeline> pipeline)
    : pipeline_(std::move(pipeline)), entries_(std::make_unique<std::atomic<const grpcserver::MethodEntry*>[]>(kMaxRoutes)) {}

absl::Status PipelineUpstream::Invoke(const mux::Route& route, domainobj::keys::CallContext& ctx,
                                      const google::protobuf::Message& request, google::protobuf::Message& response,
                                      grpcserver::interceptor::RestHandOff& hand_off) {
  if (!pipeline_ || !pipeline_->Serving()) {
    return absl::UnavailableError("connection error: desc = \"transport: Error while dialing: connection refused\"");
  }
  auto entry = Entry(route);
  if (!entry.ok()) return entry.status();
  return pipeline_->Invoke(**entry, ctx, request, response, &hand_off);
}

absl::Status PipelineUpstream::AuthorizeUndecoded(const mux::Route& route, domainobj::keys::CallContext& ctx,
                                                  const google::protobuf::Message& partial,
                                                  grpcserver::interceptor::RestHandOff& hand_off) {
  // OK here means no refusal, so the caller goes on to answer the decoding error.
  if (!pipeline_ || !pipeline_->Serving()) return absl::OkStatus();
  auto entry = Entry(route);
  if (!entry.ok()) return absl::OkStatus();
  return pipeline_->Authorize(**entry, ctx, partial, hand_off);
}

bool PipelineUpstream::AnswersFromCaches(const mux::Route& route) {
  // Until serving starts the table may still change, and the call answers
  // Unavailable at once anyway.
  if (!pipeline_ || !pipeline_->Serving()) return false;
  auto entry = Entry(route);
  return entry.ok() && (*entry)->answers_from_caches;
}

absl::StatusOr<const grpcserver::MethodEntry*> PipelineUpstream::Entry(const mux::Route& route) {
  const grpcserver::MethodEntry* entry = nullptr;
  if (route.order < kMaxRoutes) entry = entries_[route.order].load(std::memory_order_acquire);
  if (entry == nullptr) {
    auto found = pipeline_->Lookup(route.full_method);
    if (!found.ok()) return found.status();
    entry = *found;
    // Threads may race to fill a slot, but they store the same frozen entry. Failed lookups are
    // not kept, and routes of order 4096 or more are looked up each time.
    if (route.order < kMaxRoutes) entries_[route.order].store(entry, std::memory_order_release);
  }
  return entry;
}

}  // namespace vorn::portune::grpcgateway
