// Stands in for the services behind the server's method table: every method
// of the services it registers keeps the request it got and answers through
// the test's `Answer` (an empty response unless it says otherwise).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "google/protobuf/message.h"
#include "pkg/domainobj/keys/call_metadata.h"
#include "pkg/portune/grpcserver/service_registry.h"

namespace vorn::portune::testing {

class RouteRecorder {
 public:
  struct Call {
    std::string full_method;
    std::unique_ptr<google::protobuf::Message> request;
    domainobj::keys::CallMetadata metadata;
  };
  // May fill the response or end the call with an error.
  using Answer = std::function<absl::Status(const google::protobuf::Message& request, google::protobuf::Message& response)>;

  explicit RouteRecorder(Answer answer = nullptr) : answer_(std::move(answer)) {}

  // Registers each service by its full name and implements every method of
  // its descriptor but those named in `unimplemented` ("/<service>/<method>").
  void Register(grpcserver::ServiceRegistry& registry, const std::vector<std::string>& services,
                const std::set<std::string>& unimplemented = {});

  int calls() const;
  // The last call; its request stays owned by the recorder.
  const Call& last() const;

 private:
  absl::Status Record(grpcserver::CallContext& ctx, const google::protobuf::Message& request,
                      google::protobuf::Message& response);

  Answer answer_;
  mutable std::mutex mu_;
  int calls_ = 0;
  Call last_;
};

// The request's singular string field "name"; "" when it has none.
std::string NameOf(const google::protobuf::Message& request);

}  // namespace vorn::portune::testing
