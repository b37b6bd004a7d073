// What one outgoing unary call carries beside its request: when it must end,
// how its caller gives up, and the metadata it sends.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace vorn::utils::grpc {

class ClientCall {
 public:
  using Clock = std::chrono::system_clock;

  ClientCall() = default;
  ClientCall(const ClientCall&) = delete;
  ClientCall& operator=(const ClientCall&) = delete;

  // Clock::time_point::max() stands for no deadline.
  void set_deadline(Clock::time_point deadline) { deadline_ = deadline; }
  Clock::time_point deadline() const { return deadline_; }

  // Once a stop is requested the call ends "context canceled", unless its
  // deadline passed first: a caller whose deadline passed did not leave.
  void set_cancel(std::stop_token cancel) { cancel_ = std::move(cancel); }
  const std::stop_token& cancel() const { return cancel_; }

  // Sent as given, in order; keys are lower case.
  void AddMetadata(std::string key, std::string value) { metadata_.emplace_back(std::move(key), std::move(value)); }
  const std::vector<std::pair<std::string, std::string>>& metadata() const { return metadata_; }

  // Asks for the answer's message bytes as they came, in place of the
  // response message, which is then left as it was. A transport that
  // cannot keep them parses the answer as usual and keeps none.
  void KeepAnswerBytes() { keeps_answer_bytes_ = true; }
  bool keeps_answer_bytes() const { return keeps_answer_bytes_; }
  // Set by the transport on success when kept.
  void set_answer_bytes(std::string bytes) { answer_bytes_ = std::move(bytes); }
  std::optional<std::string>& answer_bytes() { return answer_bytes_; }

 private:
  Clock::time_point deadline_ = Clock::time_point::max();
  std::stop_token cancel_;
  std::vector<std::pair<std::string, std::string>> metadata_;
  bool keeps_answer_bytes_ = false;
  std::optional<std::string> answer_bytes_;
};

}  // namespace vorn::utils::grpc
