/*
 * Runs an RPC call through a fixed chain of interceptor layers down to its handler. StartServing
 * freezes the registry before Call lets calls in; Call finds the method, checks the request type
 * and creates the response, Invoke applies deadline and cancellation, and RunFrom walks the
 * layers. Authorize asks the authorizer alone, outside the chain, and leaves the result in the
 * hand-off, which Invoke can pass on to the layers.
 */
#include "pkg/portune/grpcserver/call_pipeline.h"

#include <utility>

#include "pkg/portune/grpcserver/interceptor/auditlog/interceptor.h"
#include "pkg/portune/grpcserver/interceptor/authorization.h"
#include "pkg/portune/grpcserver/interceptor/origin_check.h"
#include "pkg/portune/grpcserver/interceptor/recoverer.h"
#include "pkg/portune/grpcserver/interceptor/workspace_reach.h"
#include "pkg/utils/textconv/quote.h"

namespace vorn::portune::grpcserver {

absl::Status CallDeadlineExceeded() { return absl::DeadlineExceededError("context deadline exceeded"); }
absl::Status CallCanceled() { return absl::CancelledError("context canceled"); }

namespace {

// The returned function shares ownership of the authorizer. Without an authorizer there is no
// compiler at all, rather than one that calls through null.
QuestionCompiler QuestionsOf(std::shared_ptr<interceptor::Authorizer> authorizer) {
  if (!authorizer) return nullptr;
  return [authorizer = std::move(authorizer)](const google::protobuf::MethodDescriptor& method) {
    return authorizer->Compile(method);
  };
}

}  // namespace

CallPipeline::CallPipeline(PipelineOptions options)
    : registry_(QuestionsOf(options.authorizer)), authorizer_(options.authorizer) {
  // The order of these pushes is the order of the chain: the first layer sees the request first
  // and the result last. The audit layer therefore also sees errors from the layers below it, but
  // not a call that the origin check or authorization ends. Recoverer wraps only validation,
  // workspace reach and the handler.
  layers_.push_back(interceptor::OriginCheck());
  layers_.push_back(interceptor::Authorization(options.authorizer));
  layers_.push_back(interceptor::auditlog::NewInterceptor(options.enable_audit, std::move(options.audit_sink)));
  layers_.push_back(interceptor::Recoverer());
  layers_.push_back(interceptor::ValidateParams(std::move(options.validator)));
  // The authorizer is moved only here, at its last use; moving it earlier would hand this layer a
  // null one.
  layers_.push_back(interceptor::WorkspaceReach(std::move(options.authorizer)));
}

void CallPipeline::StartServing() {
  // Freezing comes before the release store, so a thread that sees the flag through an acquire
  // load also sees the frozen registry.
  registry_.Freeze();
  serving_.store(true, std::memory_order_release);
}

// Tries the name as given; splitting it serves only to choose the error. For /pkg.Svc/Get the last
// slash of pkg.Svc/Get is at 7, giving service pkg.Svc and method Get, while a bare Get is
// malformed.
absl::StatusOr<const MethodEntry*> CallPipeline::Lookup(std::string_view full_method) const {
  if (const MethodEntry* entry = registry_.FindMethod(full_method)) return entry;
  // "/<service>/<method>"
  std::string_view rest = full_method;
  if (rest.starts_with('/')) rest.remove_prefix(1);
  const size_t slash = rest.rfind('/');
  if (slash == std::string_view::npos) {
    return absl::UnimplementedError("malformed method name: " + utils::textconv::QuoteEscaped(full_method));
  }
  const std::string service(rest.substr(0, slash));
  const std::string method(rest.substr(slash + 1));
  if (!registry_.HasService(service)) return absl::UnimplementedError("unknown service " + service);
  return absl::UnimplementedError("unknown method " + method + " for service " + service);
}

absl::Status CallPipeline::Invoke(const MethodEntry& method, CallContext& ctx, const google::protobuf::Message& request,
                                  google::protobuf::Message& response, interceptor::RestHandOff* rest) const {
  // Copied up front, so both checks use the same deadline even if a layer changes the context. The
  // maximum time point means no deadline, and reaching the exact time counts as late.
  const auto deadline = ctx.deadline;
  const auto passed = [deadline] {
    return deadline != std::chrono::system_clock::time_point::max() && std::chrono::system_clock::now() >= deadline;
  };
  // The caller's side of a hop gives up at the deadline whatever the server
  // does: a call already late is not started, and an answer that comes
  // after it is not the caller's answer any more. The layers, the audit
  // among them, still see what the handler returned.
  // So does a caller who went away.
  if (passed()) return CallDeadlineExceeded();
  if (ctx.cancelled.stop_requested()) return CallCanceled();
  // Borrows from the method entry and lives on this stack frame, so a layer must not keep it after
  // returning.
  const interceptor::UnaryServerInfo info{
      .full_method = method.full_method, .method = method.descriptor, .question = &method.question, .rest = rest};
  absl::Status status = RunFrom(0, method, info, ctx, request, response);
  // Overrides success as well as failure: with a deadline of 10:00:00, a handler that returns OK
  // at 10:00:01 still yields DeadlineExceeded. The response may be filled by then, so callers go
  // by the status. When the call is both late and cancelled, the deadline wins.
  if (passed()) return CallDeadlineExceeded();
  if (ctx.cancelled.stop_requested()) return CallCanceled();
  return status;
}

absl::Status CallPipeline::Authorize(const MethodEntry& method, CallContext& ctx, const google::protobuf::Message& partial,
                                     interceptor::RestHandOff& rest) const {
  // Without an authorizer the call is allowed and the hand-off stays as it was.
  if (!authorizer_) return absl::OkStatus();
  absl::Status st = authorizer_->Authorize(method.question, partial, ctx, &rest.match);
  rest.refused = !st.ok();
  return st;
}

absl::Status CallPipeline::RunFrom(size_t layer, const MethodEntry& method, const interceptor::UnaryServerInfo& info,
                                   CallContext& ctx, const google::protobuf::Message& request,
                                   google::protobuf::Message& response) const {
  // Past the last layer comes the handler. With the six layers of the constructor that is index 6,
  // so a method without a handler is reported as unimplemented only after the layers have let the
  // call through.
  if (layer == layers_.size()) {
    if (!method.handler) return absl::UnimplementedError("method " + method.descriptor->name() + " not implemented");
    return method.handler(ctx, request, response);
  }
  // Each layer gets the rest of the chain as a callback; one that returns without calling it ends
  // the call with its own status. The callback refers to method and info by reference, so it must
  // run before the layer returns.
  return layers_[layer](ctx, request, response, info,
                        [this, layer, &method, &info](CallContext& c, const google::protobuf::Message& q,
                                                      google::protobuf::Message& r) {
                          return RunFrom(layer + 1, method, info, c, q, r);
                        });
}

absl::StatusOr<std::unique_ptr<google::protobuf::Message>> CallPipeline::Call(
    CallContext& ctx, const google::protobuf::Message& request) const {
  if (!Serving()) return absl::UnavailableError("grpc server is not serving");
  auto method = Lookup(ctx.full_method);
  if (!method.ok()) return method.status();
  const MethodEntry& entry = **method;
  // Compares descriptor pointers, so a message of the same name from another descriptor pool is
  // refused too.
  if (request.GetDescriptor() != entry.descriptor->input_type()) {
    return absl::InternalError("request of " + entry.full_method + " is a " + request.GetDescriptor()->full_name() +
                               ", not a " + entry.descriptor->input_type()->full_name());
  }
  std::unique_ptr<google::protobuf::Message> response(entry.response_prototype->New());
  // On failure the response is destroyed here, partly filled or not; on success the caller owns
  // it.
  if (absl::Status status = Invoke(entry, ctx, request, *response); !status.ok()) return status;
  return response;
}

}  // namespace vorn::portune::grpcserver
