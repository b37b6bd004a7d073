// The audit SDK: completes each audited call's record, queues it without
// making the call wait, and delivers the queue in batches to the audit
// service, paced, retried with back-off, and flushed on close.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "ombrix.io/api/auditsdk/v1alpha1/types/types.h"
#include "pkg/domainobj/authn/token_verifier.h"
#include "pkg/kubeclient/client/clock.h"
#include "pkg/kubeclient/client/rate_limiter.h"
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
  // After the first record of a batch, how long to wait for more before the
  // batch waits for its send token (records keep joining it until then).
  std::chrono::nanoseconds max_batch_wait{10};
  // Longest time CloseAudit spends sending what is still queued.
  std::chrono::seconds shutdown_flush_limit{10};
  // Intervals of pacing, retries and back-off; the real clock when unset.
  std::shared_ptr<Clock> clock;
  // Transport to the audit service; plaintext when unset.
  std::shared_ptr<grpc::ChannelCredentials> credentials;
  // Checks the caller's bearer token before its user is recorded; without
  // one every caller is recorded as "-".
  std::shared_ptr<const vorn::domainobj::authn::TokenVerifier> verifier;
};

// The in-cluster address of the audit service; callers set the configured one.
inline constexpr char kDefaultAuditHost[] = "ombrix-audit.ombrix-system.svc.cluster.local:80";
BatchConfig DefaultConfig(const std::string& gproduct);

// Reports of the SDK (queue full, backend shut down, send failures). A put
// waits while the one slot is taken.
class ErrorQueue {
 public:
  void Put(absl::Status error);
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

// The sender: one BatchInsertAudits call per batch, one JSON line per record,
// at most 3 attempts of 2 s each for the codes RetryableCode accepts; attempts
// 2 and 3 carry "x-retry-attempty".
class AuditGrpc final : public Backend {
 public:
  AuditGrpc(std::shared_ptr<grpc::Channel> channel, std::shared_ptr<ErrorQueue> errors, std::shared_ptr<Clock> clock);
  std::string Name() const override { return "grpc"; }
  bool ProcessEvents(std::vector<Audit> records) override;
  void Shutdown() override;
  // The status of the last attempt of the batch (Ok when sent).
  grpc::Status Send(const std::vector<Audit>& records, std::stop_token stop = {});

 private:
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<::v1alpha1::batchaudit::BatchAudits::Stub> stub_;
  std::shared_ptr<ErrorQueue> errors_;
  std::shared_ptr<Clock> clock_;
  std::mutex rand_mu_;
  std::mt19937 rand_{std::random_device{}()};
};

// The buffer in front of the sender: a bounded queue and one collecting task.
class AuditBuffer final : public Backend {
 public:
  AuditBuffer(std::shared_ptr<AuditGrpc> sender, const BatchConfig& config, std::shared_ptr<ErrorQueue> errors);
  ~AuditBuffer() override;
  std::string Name() const override { return "buffer"; }
  // Never waits for room; always true. A full queue drops the rest with one
  // report.
  bool ProcessEvents(std::vector<Audit> records) override;
  // Closes the queue, sends what it holds, stops the task, closes the sender.
  void Shutdown() override;

 private:
  void ProcessIncomingEvents(std::stop_token stop);
  // Waits for the first record of a batch, then takes what joins it.
  std::vector<Audit> CollectEvents(std::stop_token stop);
  void TakeQueued(std::vector<Audit>& batch);
  void Deliver(std::vector<Audit> batch, std::stop_token stop);

  std::shared_ptr<AuditGrpc> sender_;
  const BatchConfig config_;
  std::shared_ptr<ErrorQueue> errors_;
  std::shared_ptr<Clock> clock_;
  vorn::kubeclient::TokenBucketRateLimiter limit_;
  const std::chrono::seconds sleep_time_{60};
  int retry_count_ = 0;

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<Audit> queue_;
  bool closed_ = false;
  bool shut_down_ = false;

  std::stop_source stop_;
  std::jthread task_;
};

class AuditClient final : public types::AuditInterface {
 public:
  AuditClient(std::shared_ptr<AuditBuffer> buffer, std::string gproduct,
              std::shared_ptr<const vorn::domainobj::authn::TokenVerifier> verifier);
  void CloseAudit() override;
  void WriteAudit(const types::Context& ctx, Audit record) override;

 private:
  std::shared_ptr<AuditBuffer> buffer_;
  const std::string gproduct_;
  std::shared_ptr<const vorn::domainobj::authn::TokenVerifier> verifier_;
};

absl::StatusOr<std::shared_ptr<types::AuditInterface>> NewAuditSdk(BatchConfig config, ErrorHandler error_handler);

}  // namespace ombrix::api::auditsdk::v1alpha1
