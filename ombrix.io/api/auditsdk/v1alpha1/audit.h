// The audit SDK: completes each audited call's record, queues it without
// making the call wait, and delivers the queue in batches to the audit
// service, back to back while records wait, retried with short back-off, and
// flushed on close.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "ombrix.io/api/auditsdk/v1alpha1/types/types.h"
#include "ombrix.io/api/utils/token_verifier.h"
#include "pkg/kubeclient/client/clock.h"
#include "v1alpha1/batchaudit.grpc.pb.h"

namespace ombrix::api::auditsdk::v1alpha1 {

using types::Audit;
using types::Backend;
using Clock = vorn::kubeclient::Clock;

struct BatchConfig {
  std::string host;      // "host:port" of the audit service
  std::string gproduct;  // the product word whose calls are audited
  int buffer_size = 10000;
  int max_batch_size = 100;
  // After the first record of a batch, how long to wait for more before it is
  // sent (records keep joining it until the send starts).
  std::chrono::nanoseconds max_batch_wait{10};
  // Most batches on their way at once. A send beside one under way starts
  // only for a full batch, so a light load goes out one batch at a time.
  int max_in_flight = 4;
  // Longest time CloseAudit spends sending what is still queued.
  std::chrono::seconds shutdown_flush_limit{10};
  // Largest message the audit service takes (gRPC's default): batches are
  // split to stay within it.
  size_t max_message_bytes = 4u << 20;
  // A record that alone would pass the message limit has each text longer
  // than this cut to it.
  size_t cut_text_bytes = 64u << 10;
  // Intervals of retries, back-off and drop lines; the real clock when unset.
  std::shared_ptr<Clock> clock;
  // Transport to the audit service; plaintext when unset.
  std::shared_ptr<grpc::ChannelCredentials> credentials;
  // Checks the caller's bearer token before its user is recorded; without
  // one every caller is recorded as "-".
  std::shared_ptr<const utils::TokenVerifier> verifier;
};

// The in-cluster address of the audit service; callers set the configured one.
inline constexpr char kDefaultAuditHost[] = "ombrix-audit.ombrix-system.svc.cluster.local:80";
BatchConfig DefaultConfig(const std::string& gproduct);

// Reports of the SDK (queue full, backend shut down, send failures). A put
// waits while the one slot is taken.
class ErrorQueue {
 public:
  void Put(absl::Status error);
  // For the audited call's own thread, which must never wait: false (and
  // nothing put) while the slot is taken.
  bool TryPut(absl::Status error);
  // Waits for the next report; none once closed.
  std::optional<absl::Status> Take();
  void Close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<absl::Status> slot_;
  bool closed_ = false;
};
using ErrorHandler = std::function<void(std::shared_ptr<ErrorQueue>)>;
// A task that prints each report as "audit sdk error : <text>" on standard output.
void DefaultErrorHandler(std::shared_ptr<ErrorQueue> errors);

// Whether a failed send may succeed when tried again.
bool RetryableCode(grpc::StatusCode code);

// Opens a connection to the audit service; it connects on its first call.
using Dialer = std::function<std::shared_ptr<grpc::Channel>()>;

// Whether the service refused a message for its size: sending it again as
// it is cannot succeed.
bool SizeRefusal(const grpc::Status& status);

// Limits of one BatchInsertAudits message.
struct MessageLimits {
  size_t max_message_bytes = 4u << 20;
  size_t cut_text_bytes = 64u << 10;
};

// The sender: one BatchInsertAudits call per batch within the message limit,
// one JSON line per record, at most 3 attempts of 2 s each for the codes
// RetryableCode accepts; attempts 2 and 3 carry "x-retry-attempty". An attempt
// after one that could not reach the service goes over a fresh connection,
// so a returning service is reached at once rather than after the old
// connection's reconnect back-off. A message refused for its size is not
// sent again as it was: its records go in smaller messages, a record alone
// with its texts cut, and a record refused so is dropped with a log line.
class AuditGrpc final : public Backend {
 public:
  // `channel` serves until an attempt cannot reach the service; `redial`
  // opens the next one.
  AuditGrpc(std::shared_ptr<grpc::Channel> channel, Dialer redial, std::shared_ptr<ErrorQueue> errors,
            std::shared_ptr<Clock> clock, MessageLimits limits = {});
  std::string Name() const override { return "grpc"; }
  bool ProcessEvents(std::vector<Audit> records) override;
  void Shutdown() override;
  // Sends the records in order, in as few messages as the limit allows. What
  // went out (or was dropped for its size) is taken from `records`; on
  // failure the rest stays, and the status of the failed message's last
  // attempt is returned.
  grpc::Status Send(std::vector<Audit>& records, std::stop_token stop = {});

 private:
  using Stub = ::v1alpha1::batchaudit::BatchAudits::Stub;
  // The stub for the next attempt; null after Shutdown.
  std::shared_ptr<Stub> StubForAttempt();
  void NoteAttempt(const grpc::Status& status);
  // One message, with its attempts.
  grpc::Status SendText(const std::string& text, std::stop_token stop);
  // The record's line, cut when it alone would not fit a message of `room`.
  std::string LineOf(const Audit& record, size_t room, size_t cut_bytes) const;
  // Bytes of lines a message may carry, and the bound of a text cut to fit.
  size_t Room() const;
  size_t CutBytes(size_t room) const;

  const MessageLimits limits_;
  // Lowered when the service refuses a message smaller than the limit.
  std::atomic<size_t> refused_at_;
  const Dialer dial_;
  std::mutex conn_mu_;
  std::shared_ptr<grpc::Channel> channel_;
  std::shared_ptr<Stub> stub_;
  bool needs_redial_ = false;
  bool shut_down_ = false;
  std::shared_ptr<ErrorQueue> errors_;
  std::shared_ptr<Clock> clock_;
  std::mutex rand_mu_;
  std::mt19937 rand_{std::random_device{}()};
};

// The buffer in front of the sender: a bounded queue and the collecting tasks
// (max_in_flight of them) that send it back to back while records wait.
class AuditBuffer final : public Backend {
 public:
  AuditBuffer(std::shared_ptr<AuditGrpc> sender, const BatchConfig& config, std::shared_ptr<ErrorQueue> errors);
  ~AuditBuffer() override;
  std::string Name() const override { return "buffer"; }
  // Never waits; always true. A full queue drops the rest; drops are counted
  // and reported at most once a second (see DueDropCountLocked).
  bool ProcessEvents(std::vector<Audit> records) override;
  // Closes the queue, sends what it holds, stops the tasks, closes the sender.
  void Shutdown() override;

 private:
  void ProcessIncomingEvents(std::stop_token stop);
  // Waits until a batch may start, then takes it and what joins it and sets
  // `started` (the batch counts as in flight); not started when the queue is
  // closed or on stop.
  std::vector<Audit> CollectEvents(std::stop_token stop, bool& started);
  void TakeQueued(std::vector<Audit>& batch);
  void Deliver(std::vector<Audit> batch, std::stop_token stop);
  void SetFailing(bool failing);
  // Records dropped since the last drop line, when a line is due: the first
  // drop at once, then at most one line a second, and the rest when forced.
  std::optional<int64_t> DueDropCountLocked(bool force);
  void ReportDrops(int64_t count);

  std::shared_ptr<AuditGrpc> sender_;
  const BatchConfig config_;
  std::shared_ptr<ErrorQueue> errors_;
  std::shared_ptr<Clock> clock_;

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<Audit> queue_;
  int in_flight_ = 0;
  // A send failed and may succeed later: no new batch starts until one
  // succeeds, so only the batches already taken try the service meanwhile.
  bool failing_ = false;
  int64_t dropped_ = 0;
  std::optional<Clock::TimePoint> last_drop_line_;
  bool closed_ = false;
  bool shut_down_ = false;

  std::stop_source stop_;
  std::vector<std::jthread> tasks_;
};

class AuditClient final : public types::AuditInterface {
 public:
  AuditClient(std::shared_ptr<AuditBuffer> buffer, std::string gproduct,
              std::shared_ptr<const utils::TokenVerifier> verifier);
  void CloseAudit() override;
  void WriteAudit(const types::Context& ctx, Audit record) override;

 private:
  std::shared_ptr<AuditBuffer> buffer_;
  const std::string gproduct_;
  std::shared_ptr<const utils::TokenVerifier> verifier_;
};

absl::StatusOr<std::shared_ptr<types::AuditInterface>> NewAuditSdk(BatchConfig config, ErrorHandler error_handler);

}  // namespace ombrix::api::auditsdk::v1alpha1
