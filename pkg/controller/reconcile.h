// What a controller hands its reconciler and what it answers.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

#include "absl/status/statusor.h"
#include "pkg/kubeclient/client/http_client.h"
#include "pkg/controller/logger.h"

namespace vorn::controller {

// The object to bring into shape: namespace (empty for cluster-scoped kinds)
// and name.
struct Request {
  std::string namespace_;
  std::string name;
  // "namespace/name", or the name alone.
  std::string Key() const { return namespace_.empty() ? name : namespace_ + "/" + name; }
  static Request FromKey(const std::string& key);
  friend bool operator==(const Request&, const Request&) = default;
};

// Zero: done. requeue_after above zero asks for a new call after that delay;
// requeue alone asks for one after the key's back-off.
struct Result {
  bool requeue = false;
  std::chrono::nanoseconds requeue_after{0};
  bool IsZero() const { return !requeue && requeue_after.count() == 0; }
  friend bool operator==(const Result&, const Result&) = default;
};

// The call's cancellation and logger.
struct Context {
  std::stop_token stop;
  Logger logger;
  kubeclient::Context Kube() const { return kubeclient::Context{stop, std::nullopt}; }
};

class Reconciler {
 public:
  virtual ~Reconciler() = default;
  // An error requeues the key with its back-off. Should not throw: an
  // exception is counted as a panic and answered as an error.
  virtual absl::StatusOr<Result> Reconcile(const Context& ctx, const Request& req) = 0;
};

}  // namespace vorn::controller
