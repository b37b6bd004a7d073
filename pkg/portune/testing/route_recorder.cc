/*
 * Register gives each method a handler that leads to Record, which counts the call, copies what
 * came in under the lock and then lets the test's answer decide the result. Tests read the copy
 * back through calls() and last().
 */
#include "pkg/portune/testing/route_recorder.h"

#include "google/protobuf/descriptor.h"

namespace vorn::portune::testing {

void RouteRecorder::Register(grpcserver::ServiceRegistry& registry, const std::vector<std::string>& services,
                             const std::set<std::string>& unimplemented) {
  for (const std::string& name : services) {
    grpcserver::ServiceBuilder builder = registry.RegisterService(name);
    const auto* service = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(name);
    if (service == nullptr) continue;  // the registry keeps the error
    for (int i = 0; i < service->method_count(); ++i) {
      const auto* method = service->method(i);
      if (unimplemented.contains("/" + name + "/" + method->name())) continue;
      // The handler keeps a plain pointer to the recorder, which must outlive the registry's use
      // of it.
      builder.HandleMessages(method->name(), [this](grpcserver::CallContext& ctx, const google::protobuf::Message& request,
                                                    google::protobuf::Message& response) {
        return Record(ctx, request, response);
      });
    }
  }
}

int RouteRecorder::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

const RouteRecorder::Call& RouteRecorder::last() const {
  std::lock_guard lock(mu_);
  // The lock ends on return while the reference lives on, so read it when no call is running.
  return last_;
}

absl::Status RouteRecorder::Record(grpcserver::CallContext& ctx, const google::protobuf::Message& request,
                                   google::protobuf::Message& response) {
  {
    std::lock_guard lock(mu_);
    ++calls_;
    last_.full_method = ctx.full_method;
    last_.request.reset(request.New());
    last_.request->CopyFrom(request);
    last_.metadata = ctx.metadata;
  }
  // Runs outside the lock, so an answer may itself use calls() or last().
  return answer_ ? answer_(request, response) : absl::OkStatus();
}

std::string NameOf(const google::protobuf::Message& request) {
  const auto* name = request.GetDescriptor()->FindFieldByName("name");
  // Reflection aborts on a field of the wrong kind, so anything but a single string, bytes
  // included, yields "".
  if (name == nullptr || name->type() != google::protobuf::FieldDescriptor::TYPE_STRING || name->is_repeated()) {
    return "";
  }
  return request.GetReflection()->GetString(request, name);
}

}  // namespace vorn::portune::testing
