// What the stand-in remembers of its calls, and the errors tests ask it to
// answer with.
#pragma once

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <google/protobuf/message.h>
#include <grpcpp/support/status.h>

namespace vorn::sandbox::quarn {

using Metadata = std::vector<std::pair<std::string, std::string>>;

struct CallRecord {
  std::string method;  // "/quarn.io.api.v1alpha1.Core/ListNodes"
  // The decoded request; null when it could not be decoded.
  std::shared_ptr<const google::protobuf::Message> request;
  Metadata metadata;  // the caller's metadata, gRPC's own keys left out
  grpc::StatusCode code = grpc::StatusCode::OK;
  std::string peer;  // the caller's connection, "ipv4:127.0.0.1:<port>"
  // A held call its caller cancelled: how long it was held until then.
  std::optional<std::chrono::milliseconds> held_for;

  // The first value of a metadata key, if any.
  std::optional<std::string> Value(const std::string& key) const;
};

// The next `count` calls of `method` (a full name, "Service/Method", or empty
// for every method) answer `code` with `message`, after the first `skip`
// matching calls went through. count < 0 keeps the error for good.
struct InjectedError {
  std::string method;
  grpc::StatusCode code = grpc::StatusCode::INTERNAL;
  std::string message = "injected error";
  int count = 1;
  int skip = 0;
};

class CallJournal {
 public:
  explicit CallJournal(size_t capacity = 10000) : capacity_(capacity) {}

  void Record(CallRecord record);
  // Calls in arrival order; the oldest are dropped beyond the capacity.
  std::vector<CallRecord> Calls() const;
  std::vector<CallRecord> CallsOf(const std::string& method) const;
  void Clear();

  void Inject(InjectedError error);
  void ClearErrors();
  // The error the call must answer with, if one applies; counts it.
  std::optional<grpc::Status> TakeError(const std::string& method);

  // The next `count` calls of `method` (matched as for errors; count < 0:
  // all of them) are held: not answered until released, or until their
  // caller cancels them.
  void Hold(std::string method, int count);
  // When a hold applies to the call, counts it and keeps `release`, which
  // answers the call; the ticket names the held call.
  std::optional<uint64_t> TakeHold(const std::string& method, std::function<void()> release);
  // The caller cancelled a held call: true when it was still held (it is
  // not any more, and will not be released).
  bool Unhold(uint64_t ticket);
  // Forgets the holds and answers every held call.
  void ReleaseHeld();
  // Calls held now.
  size_t Held() const;

 private:
  mutable std::mutex mu_;
  size_t capacity_;
  std::deque<CallRecord> calls_;
  std::vector<InjectedError> errors_;
  struct HoldRule {
    std::string method;
    int count;
  };
  std::vector<HoldRule> holds_;
  std::map<uint64_t, std::function<void()>> held_;
  uint64_t next_ticket_ = 0;
};

// "/pkg.Service/Method" matches "/pkg.Service/Method", "Service/Method" and "".
bool MethodMatches(const std::string& pattern, const std::string& full_method);

}  // namespace vorn::sandbox::quarn
