// One unary call as the server side of gRPC hands it to the service: what
// the caller sent, and the one way back, its answer.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"

namespace vorn::utils::grpc {

using MetadataEntries = std::vector<std::pair<std::string, std::string>>;

struct ServerAnswer {
  absl::Status status;
  // The answer message's bytes, sent only with an OK status.
  std::string message;
  // Sent ahead of the answer, and after it.
  MetadataEntries header, trailer;
};

class ServerCall {
 public:
  virtual ~ServerCall() = default;

  // "/<package>.<Service>/<Method>", as sent.
  virtual std::string_view Method() const = 0;
  // "ipv4:10.0.0.5:40112", "ipv6:[::1]:40112".
  virtual const std::string& Peer() const = 0;
  // system_clock::time_point::max() when the caller set none.
  virtual std::chrono::system_clock::time_point Deadline() const = 0;
  // The caller's metadata in the order sent, "-bin" values decoded; the
  // transport's own headers left out.
  virtual const MetadataEntries& Metadata() const = 0;
  // The request message's bytes.
  virtual std::string_view Request() const = 0;
  // Stops when the caller cancels the call, its deadline passes, or its
  // connection is lost.
  virtual std::stop_token Cancelled() const = 0;
  // Sends the answer, from any thread, once; nothing goes out for a call
  // that ended meanwhile.
  virtual void Finish(ServerAnswer answer) = 0;
};

class UnaryService {
 public:
  virtual ~UnaryService() = default;
  // Called on an I/O thread, which must never wait: answers the call at once
  // or hands it on to be answered later.
  virtual void Serve(std::shared_ptr<ServerCall> call) = 0;
};

}  // namespace vorn::utils::grpc
