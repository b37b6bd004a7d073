// The server's method table: services registered by their full names, each
// with every method of its descriptor, implemented or not. Calls are
// dispatched through this table by full method name, never through protoc's
// generated service bases.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/message.h"
#include "pkg/domainobj/access/compiled_question.h"
#include "pkg/domainobj/keys/call_context.h"

namespace vorn::portune::grpcserver {

using domainobj::keys::CallContext;

// Fills `response` from `request`; an error ends the call with that status.
using MethodHandler =
    std::function<absl::Status(CallContext&, const google::protobuf::Message& request, google::protobuf::Message& response)>;

struct MethodEntry {
  std::string full_method;  // "/<package>.<Service>/<Method>"
  const google::protobuf::MethodDescriptor* descriptor = nullptr;
  const google::protobuf::Message* request_prototype = nullptr;
  const google::protobuf::Message* response_prototype = nullptr;
  MethodHandler handler;  // empty: answers "method <Name> not implemented"
  // The handler never waits (no call to another service, no file, no lock
  // held across either): it answers from what the process holds. A front
  // door may run it on its I/O thread instead of handing it to a worker.
  bool answers_from_caches = false;
  // The method's reach question, compiled when its service was registered
  // (without a compiler it asks nothing).
  domainobj::access::CompiledQuestion question;
};

// Compiles a method's reach question; an error is a registration mistake.
using QuestionCompiler = std::function<absl::StatusOr<domainobj::access::CompiledQuestion>(
    const google::protobuf::MethodDescriptor& method)>;

class ServiceRegistry;

// Implements the methods of one registered service. Mistakes (an unknown
// method, wrong message types, a method implemented twice) are collected in
// the registry's errors.
class ServiceBuilder {
 public:
  // `fn` is a callable absl::Status(CallContext&, const Req&, Resp&), where
  // Req and Resp are the method's generated message types.
  template <typename Fn>
  ServiceBuilder& Handle(std::string_view method, Fn fn);

  // A member function of a service object shared by all calls.
  template <typename Service, typename Req, typename Resp>
  ServiceBuilder& Handle(std::string_view method, std::shared_ptr<Service> service,
                         absl::Status (Service::*fn)(CallContext&, const Req&, Resp&));

  // `handler` takes the method's messages untyped, for callers that work
  // from the descriptor alone.
  ServiceBuilder& HandleMessages(std::string_view method, MethodHandler handler);

  // Declares that the method's handler answers from caches (see
  // MethodEntry::answers_from_caches).
  ServiceBuilder& AnswersFromCaches(std::string_view method);

 private:
  friend class ServiceRegistry;
  ServiceBuilder(ServiceRegistry* registry, const google::protobuf::ServiceDescriptor* service)
      : registry_(registry), service_(service) {}

  template <typename Req, typename Resp, typename Fn>
  static MethodHandler Typed(Fn fn);

  void Implement(std::string_view method, const google::protobuf::Descriptor* request,
                 const google::protobuf::Descriptor* response, MethodHandler handler);

  ServiceRegistry* registry_;
  const google::protobuf::ServiceDescriptor* service_;  // null when the service could not be registered
};

class ServiceRegistry {
 public:
  explicit ServiceRegistry(QuestionCompiler compile_question = nullptr)
      : compile_question_(std::move(compile_question)) {}

  // Adds the service of that full name from the generated descriptor pool;
  // every method answers "method <Name> not implemented" until implemented.
  ServiceBuilder RegisterService(std::string_view full_service_name);

  // The entry stays where it is for as long as the registry lives once it
  // is frozen: the map moves its entries only when one is added, and a
  // frozen registry adds none. The doors keep these pointers only after
  // serving starts, which freezes it first.
  const MethodEntry* FindMethod(std::string_view full_method) const;
  bool HasService(std::string_view full_service_name) const;
  // In registration order.
  const std::vector<const google::protobuf::ServiceDescriptor*>& Services() const { return services_; }

  // Mistakes made while registering, in order.
  const std::vector<absl::Status>& Errors() const { return errors_; }

  // After this no registration is taken (an error is recorded instead).
  void Freeze() { frozen_ = true; }

 private:
  friend class ServiceBuilder;
  void AddError(absl::Status status) { errors_.push_back(std::move(status)); }

  QuestionCompiler compile_question_;
  bool frozen_ = false;
  std::vector<const google::protobuf::ServiceDescriptor*> services_;
  absl::flat_hash_map<std::string, MethodEntry> methods_;
  std::vector<absl::Status> errors_;
};

namespace internal {

template <typename T>
struct HandlerTraits : HandlerTraits<decltype(&T::operator())> {};
template <typename Req, typename Resp>
struct HandlerTraits<absl::Status (*)(CallContext&, const Req&, Resp&)> {
  using Request = Req;
  using Response = Resp;
};
template <typename C, typename Req, typename Resp>
struct HandlerTraits<absl::Status (C::*)(CallContext&, const Req&, Resp&) const>
    : HandlerTraits<absl::Status (*)(CallContext&, const Req&, Resp&)> {};
template <typename C, typename Req, typename Resp>
struct HandlerTraits<absl::Status (C::*)(CallContext&, const Req&, Resp&)>
    : HandlerTraits<absl::Status (*)(CallContext&, const Req&, Resp&)> {};

}  // namespace internal

template <typename Req, typename Resp, typename Fn>
MethodHandler ServiceBuilder::Typed(Fn fn) {
  static_assert(std::is_base_of_v<google::protobuf::Message, Req> && std::is_base_of_v<google::protobuf::Message, Resp>,
                "handlers take and fill generated protobuf messages");
  return [fn = std::move(fn)](CallContext& ctx, const google::protobuf::Message& request,
                              google::protobuf::Message& response) -> absl::Status {
    // The response always comes from the method's own prototype; a request
    // handed in by another front door may be a message of another class.
    auto& typed_response = static_cast<Resp&>(response);
    if (const auto* typed = dynamic_cast<const Req*>(&request)) return fn(ctx, *typed, typed_response);
    Req copy;
    if (!copy.ParseFromString(request.SerializeAsString())) return absl::InternalError("request does not parse");
    return fn(ctx, copy, typed_response);
  };
}

template <typename Fn>
ServiceBuilder& ServiceBuilder::Handle(std::string_view method, Fn fn) {
  using Traits = internal::HandlerTraits<std::decay_t<Fn>>;
  using Req = std::remove_cvref_t<typename Traits::Request>;
  using Resp = std::remove_cvref_t<typename Traits::Response>;
  Implement(method, Req::descriptor(), Resp::descriptor(), Typed<Req, Resp>(std::move(fn)));
  return *this;
}

template <typename Service, typename Req, typename Resp>
ServiceBuilder& ServiceBuilder::Handle(std::string_view method, std::shared_ptr<Service> service,
                                       absl::Status (Service::*fn)(CallContext&, const Req&, Resp&)) {
  return Handle(method, [service = std::move(service), fn](CallContext& ctx, const Req& request, Resp& response) {
    return ((*service).*fn)(ctx, request, response);
  });
}

}  // namespace vorn::portune::grpcserver
