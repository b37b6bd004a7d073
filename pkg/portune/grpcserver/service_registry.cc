/*
 * Keeps the table from full method names to descriptors, message prototypes, reach questions and
 * handlers. RegisterService looks the service up in the generated descriptor pool and adds an
 * entry for each of its methods, still without a handler; the ServiceBuilder it returns then fills
 * in handlers and flags by method name. Mistakes are not returned to the registering code but
 * recorded through AddError, so a chain of calls runs on to its end. Once frozen_ is set, changes
 * are refused and recorded too.
 */
#include "pkg/portune/grpcserver/service_registry.h"

#include "google/protobuf/message.h"

namespace vorn::portune::grpcserver {
namespace {

absl::string_view AbslView(std::string_view s) { return absl::string_view(s.data(), s.size()); }

// The key of methods_ and the name a call is looked up by, such as
// "/vorn.io.api.system.v1alpha1.Constants/Get".
std::string FullMethod(const google::protobuf::MethodDescriptor* method) {
  return "/" + method->service()->full_name() + "/" + method->name();
}

}  // namespace

ServiceBuilder ServiceRegistry::RegisterService(std::string_view full_service_name) {
  const std::string name(full_service_name);
  if (frozen_) {
    AddError(absl::FailedPreconditionError("service " + name + " registered after the server started serving"));
    // A builder without a service ignores the calls chained to it, so one bad registration yields
    // one error and not one more for each method.
    return ServiceBuilder(this, nullptr);
  }
  const auto* service = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(name);
  if (!service) {
    AddError(absl::NotFoundError("service " + name + " is not in the descriptor pool"));
    return ServiceBuilder(this, nullptr);
  }
  if (HasService(name)) {
    AddError(absl::AlreadyExistsError("service " + name + " is registered twice"));
    return ServiceBuilder(this, nullptr);
  }
  // The prototypes belong to the generated factory and live as long as the process; the entry just
  // points to them.
  auto* factory = google::protobuf::MessageFactory::generated_factory();
  for (int i = 0; i < service->method_count(); ++i) {
    const auto* method = service->method(i);
    MethodEntry entry{
        .full_method = FullMethod(method),
        .descriptor = method,
        .request_prototype = factory->GetPrototype(method->input_type()),
        .response_prototype = factory->GetPrototype(method->output_type()),
        .handler = nullptr,
    };
    // Set before compiling, so that the question names its method even when there is no compiler
    // or it fails.
    entry.question.method = method;
    if (compile_question_) {
      absl::StatusOr<domainobj::access::CompiledQuestion> question = compile_question_(*method);
      if (question.ok()) {
        entry.question = *std::move(question);
      } else {
        // The entry is still added after a failed compile. The error keeps its code and gains the
        // method's name, and the loop goes on to report the other methods as well.
        AddError(absl::Status(question.status().code(), "method " + entry.full_method + ": " +
                                                            std::string(question.status().message())));
      }
    }
    // Copied out first, because the entry that holds the name is moved in the same call.
    std::string key = entry.full_method;
    methods_.emplace(std::move(key), std::move(entry));
  }
  services_.push_back(service);
  return ServiceBuilder(this, service);
}

// Returns null for an unknown method. An entry that is found may still have no handler, if the
// service was registered without implementing that method.
const MethodEntry* ServiceRegistry::FindMethod(std::string_view full_method) const {
  auto it = methods_.find(AbslView(full_method));
  return it == methods_.end() ? nullptr : &it->second;
}

bool ServiceRegistry::HasService(std::string_view full_service_name) const {
  for (const auto* service : services_) {
    if (service->full_name() == full_service_name) return true;
  }
  return false;
}

ServiceBuilder& ServiceBuilder::HandleMessages(std::string_view method, MethodHandler handler) {
  if (!service_) return *this;
  const auto* descriptor = service_->FindMethodByName(std::string(method));
  if (!descriptor) {
    registry_->AddError(absl::NotFoundError("service " + service_->full_name() + " has no method " + std::string(method)));
    return *this;
  }
  // Passes the descriptor's own types, so the type check in Implement holds for a handler that
  // works on plain messages.
  Implement(method, descriptor->input_type(), descriptor->output_type(), std::move(handler));
  return *this;
}

ServiceBuilder& ServiceBuilder::AnswersFromCaches(std::string_view method) {
  if (!service_) return *this;
  const auto* descriptor = service_->FindMethodByName(std::string(method));
  if (!descriptor) {
    registry_->AddError(absl::NotFoundError("service " + service_->full_name() + " has no method " + std::string(method)));
    return *this;
  }
  if (registry_->frozen_) {
    registry_->AddError(absl::FailedPreconditionError("method " + FullMethod(descriptor) +
                                                      " declared after the server started serving"));
    return *this;
  }
  // The look-up cannot miss: RegisterService added an entry for each method of the service before
  // it returned this builder.
  registry_->methods_.find(FullMethod(descriptor))->second.answers_from_caches = true;
  return *this;
}

// Stores a handler after checking, in this order, that the method exists, its types match, the
// registry is still open and no handler is set. The first check that fails is recorded and the
// entry stays as it was.
void ServiceBuilder::Implement(std::string_view method, const google::protobuf::Descriptor* request,
                               const google::protobuf::Descriptor* response, MethodHandler handler) {
  if (!service_) return;  // the service's own error is recorded already
  const std::string name(method);
  const auto* descriptor = service_->FindMethodByName(name);
  if (!descriptor) {
    registry_->AddError(absl::NotFoundError("service " + service_->full_name() + " has no method " + name));
    return;
  }
  // Comparing pointers is enough, as a descriptor pool holds one Descriptor for each message type.
  if (descriptor->input_type() != request || descriptor->output_type() != response) {
    registry_->AddError(absl::InvalidArgumentError(
        "method " + FullMethod(descriptor) + " takes " + descriptor->input_type()->full_name() + " and answers " +
        descriptor->output_type()->full_name() + ", not " + request->full_name() + " and " + response->full_name()));
    return;
  }
  if (registry_->frozen_) {
    registry_->AddError(absl::FailedPreconditionError("method " + FullMethod(descriptor) +
                                                      " implemented after the server started serving"));
    return;
  }
  auto it = registry_->methods_.find(FullMethod(descriptor));
  // The first handler stays in place; a second one is dropped with an error.
  if (it->second.handler) {
    registry_->AddError(absl::AlreadyExistsError("method " + FullMethod(descriptor) + " is implemented twice"));
    return;
  }
  it->second.handler = std::move(handler);
}

}  // namespace vorn::portune::grpcserver
