#include "ombrix.io/api/auditsdk/v1alpha1/audit.h"

#include <algorithm>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <limits>
#include <utility>

#include "glog/logging.h"
#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "ombrix.io/api/auditsdk/v1alpha1/audit_cut.h"
#include "ombrix.io/api/auditsdk/v1alpha1/audit_id.h"
#include "ombrix.io/api/auditsdk/v1alpha1/audit_json.h"
#include "ombrix.io/api/utils/token.h"
#include "pkg/kubeclient/client/backoff.h"
#include "pkg/utils/grpc/status_from_grpc.h"
#include "pkg/utils/grpc/status_text.h"
#include "pkg/utils/logging/line_writer.h"

namespace ombrix::api::auditsdk::v1alpha1 {
namespace {

namespace kube = vorn::kubeclient;

// Pause after a failed delivery: this, then twice this for every later one.
constexpr std::chrono::seconds kRetryPause{1};
// A message's bytes besides its lines (the request's field head), with room
// to spare.
constexpr size_t kFraming = 64;
// Messages are not made smaller than this for a service that refuses them.
constexpr size_t kSmallestRoom = 16u << 10;

namespace grpcutil = vorn::utils::grpc;

// A failed delivery as the reports and the log give it; a code outside gRPC's
// own reads as its bare number there.
std::string FailureText(const grpc::Status& s) {
  const int code = static_cast<int>(s.error_code());
  const bool named = code >= grpc::StatusCode::OK && code <= grpc::StatusCode::UNAUTHENTICATED;
  return grpcutil::StatusText(named ? grpcutil::CodeName(code) : std::to_string(code), grpcutil::MessageFromGrpc(s));
}

// The report of a failed delivery: its code, and its text.
absl::Status FailureReport(const grpc::Status& s) {
  return absl::Status(grpcutil::StatusFromGrpc(s).code(), FailureText(s));
}

}  // namespace

BatchConfig DefaultConfig(const std::string& gproduct) {
  BatchConfig c;
  c.host = kDefaultAuditHost;
  c.gproduct = gproduct;
  return c;
}

void ErrorQueue::Put(absl::Status error) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !slot_ || closed_; });
  if (closed_) return;
  slot_ = std::move(error);
  cv_.notify_all();
}

std::optional<absl::Status> ErrorQueue::Take() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return slot_ || closed_; });
  if (!slot_) return std::nullopt;
  auto out = std::move(slot_);
  slot_.reset();
  cv_.notify_all();
  return out;
}

void ErrorQueue::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

void DefaultErrorHandler(std::shared_ptr<ErrorQueue> errors) {
  std::thread([errors] {
    while (auto e = errors->Take()) {
      if (e->ok()) continue;
      // Through the log writer, so a standard output nobody reads holds up
      // no report and no line of it mixes with another.
      vorn::utils::logging::LineWriter::Process().Write(STDOUT_FILENO,
                                                        "audit sdk error : " + std::string(e->message()) + "\n");
    }
  }).detach();
}

bool ErrorQueue::TryPut(absl::Status error) {
  {
    std::lock_guard lock(mu_);
    if (closed_ || slot_) return false;
    slot_ = std::move(error);
  }
  cv_.notify_all();
  return true;
}

bool RetryableCode(grpc::StatusCode code) {
  return code == grpc::StatusCode::UNAVAILABLE || code == grpc::StatusCode::RESOURCE_EXHAUSTED ||
         code == grpc::StatusCode::DEADLINE_EXCEEDED || code == grpc::StatusCode::CANCELLED;
}

bool SizeRefusal(const grpc::Status& status) {
  // The receiving side's own words for a message over its limit.
  return status.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED &&
         absl::StrContains(absl::AsciiStrToLower(status.error_message()), "larger than max");
}

AuditGrpc::AuditGrpc(std::shared_ptr<grpc::Channel> channel, Dialer redial, std::shared_ptr<ErrorQueue> errors,
                     std::shared_ptr<Clock> clock, MessageLimits limits)
    : limits_(limits),
      refused_at_(std::numeric_limits<size_t>::max()),
      dial_(std::move(redial)),
      channel_(std::move(channel)),
      stub_(channel_ ? std::shared_ptr<Stub>(::v1alpha1::batchaudit::BatchAudits::NewStub(channel_)) : nullptr),
      errors_(std::move(errors)),
      clock_(clock ? std::move(clock) : kube::RealClock()) {}

std::shared_ptr<AuditGrpc::Stub> AuditGrpc::StubForAttempt() {
  std::lock_guard lock(conn_mu_);
  if (shut_down_) return nullptr;
  if ((needs_redial_ || !stub_) && dial_) {
    if (auto channel = dial_()) {
      channel_ = std::move(channel);
      stub_ = ::v1alpha1::batchaudit::BatchAudits::NewStub(channel_);
    }
    needs_redial_ = false;
  }
  return stub_;
}

void AuditGrpc::NoteAttempt(const grpc::Status& status) {
  // The service was not reached, or not in time: the old connection may sit
  // in its reconnect back-off (up to two minutes) after the service is back.
  if (status.error_code() != grpc::StatusCode::UNAVAILABLE &&
      status.error_code() != grpc::StatusCode::DEADLINE_EXCEEDED) {
    return;
  }
  std::lock_guard lock(conn_mu_);
  needs_redial_ = true;
}

size_t AuditGrpc::Room() const {
  const size_t limit = std::min(limits_.max_message_bytes, refused_at_.load());
  return limit > kFraming ? limit - kFraming : 1;
}

size_t AuditGrpc::CutBytes(size_t room) const {
  // A record cut for a small room still keeps a fair part of each text.
  return std::max<size_t>(std::min(limits_.cut_text_bytes, room / 32), 256);
}

std::string AuditGrpc::LineOf(const Audit& record, size_t room, size_t cut_bytes) const {
  std::string line = AuditJSON(record);
  line += '\n';
  if (line.size() <= room) return line;
  Audit cut = record;
  CutRecordTexts(cut, cut_bytes);
  line = AuditJSON(cut);
  line += '\n';
  return line;
}

grpc::Status AuditGrpc::SendText(const std::string& text, std::stop_token stop) {
  ::v1alpha1::batchaudit::BatchInsertAuditsRequest request;
  request.set_audits(text);
  grpc::Status status;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) {
      double factor;
      {
        std::lock_guard lock(rand_mu_);
        factor = std::uniform_real_distribution<double>(0.8, 1.2)(rand_);
      }
      const auto pause = std::chrono::duration_cast<Clock::Duration>(std::chrono::seconds(attempt == 1 ? 2 : 4) * factor);
      clock_->SleepFor(pause, stop);
    }
    std::shared_ptr<Stub> stub = StubForAttempt();
    if (!stub) return grpc::Status(grpc::StatusCode::UNAVAILABLE, "audit backend shut down");
    grpc::ClientContext call;
    call.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(2));
    // The peer reads the attempt number under this key, spelled so.
    if (attempt > 0) call.AddMetadata("x-retry-attempty", std::to_string(attempt));
    ::v1alpha1::batchaudit::BatchInsertAuditsResponse response;
    status = stub->BatchInsertAudits(&call, request, &response);
    NoteAttempt(status);
    if (status.ok() || SizeRefusal(status) || !RetryableCode(status.error_code())) return status;
  }
  return status;
}

grpc::Status AuditGrpc::Send(std::vector<Audit>& records, std::stop_token stop) {
  std::vector<std::string> lines(records.size());
  size_t next = 0;
  const auto keep_rest = [&](grpc::Status status) {
    records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(next));
    return status;
  };
  while (next < records.size()) {
    const size_t room = Room();
    const size_t cut_bytes = CutBytes(room);
    std::string text;
    size_t end = next;
    while (end < records.size()) {
      std::string& line = lines[end];
      if (line.empty() || line.size() > room) line = LineOf(records[end], room, cut_bytes);
      if (!text.empty() && text.size() + line.size() > room) break;
      text += line;
      ++end;
      if (text.size() > room) break;
    }
    if (text.size() > room) {
      LOG(ERROR) << "audit sdk dropped a record of " << text.size()
                 << " bytes: larger than a message of the audit service even with its texts cut";
      next = end;
      continue;
    }
    const grpc::Status status = SendText(text, stop);
    if (status.ok()) {
      next = end;
      continue;
    }
    if (!SizeRefusal(status)) return keep_rest(status);
    if (text.size() <= kSmallestRoom) {
      LOG(ERROR) << "audit sdk dropped " << end - next << " records in " << text.size()
                 << " bytes: the audit service refused their size: " << FailureText(status);
      next = end;
      continue;
    }
    // The service takes less than it was thought to: the same records go
    // again in messages of half the size at most, never as they were.
    const size_t lower = std::max(text.size() / 2, kSmallestRoom) + kFraming;
    size_t seen = refused_at_.load();
    while (lower < seen && !refused_at_.compare_exchange_weak(seen, lower)) {
    }
    LOG(WARNING) << "audit sdk: the audit service refused a message of " << text.size()
                 << " bytes for its size; messages are kept within " << Room() << " bytes from now on";
    if (end - next == 1) {
      // One record: it goes again only with its texts cut shorter.
      Audit cut = records[next];
      if (!CutRecordTexts(cut, CutBytes(Room()))) {
        LOG(ERROR) << "audit sdk dropped a record of " << text.size()
                   << " bytes: the audit service refused its size: " << FailureText(status);
        ++next;
        continue;
      }
      records[next] = std::move(cut);
      lines[next].clear();
    }
  }
  return keep_rest(grpc::Status::OK);
}

bool AuditGrpc::ProcessEvents(std::vector<Audit> records) {
  const grpc::Status status = Send(records);
  if (status.ok()) return true;
  errors_->Put(FailureReport(status));
  return false;
}

void AuditGrpc::Shutdown() {
  // Dropping the last reference closes the connection.
  std::lock_guard lock(conn_mu_);
  shut_down_ = true;
  stub_.reset();
  channel_.reset();
}

AuditBuffer::AuditBuffer(std::shared_ptr<AuditGrpc> sender, const BatchConfig& config,
                         std::shared_ptr<ErrorQueue> errors)
    : sender_(std::move(sender)),
      config_(config),
      errors_(std::move(errors)),
      clock_(config.clock ? config.clock : kube::RealClock()) {
  const int tasks = std::max(config_.max_in_flight, 1);
  for (int i = 0; i < tasks; ++i) {
    tasks_.emplace_back([this](std::stop_token) { ProcessIncomingEvents(stop_.get_token()); });
  }
}

AuditBuffer::~AuditBuffer() { Shutdown(); }

bool AuditBuffer::ProcessEvents(std::vector<Audit> records) {
  std::optional<absl::Status> report;
  std::optional<int64_t> drops;
  {
    std::lock_guard lock(mu_);
    if (closed_) {
      report = absl::UnavailableError("audit backend shut down");
    } else {
      size_t kept = 0;
      while (kept < records.size() && static_cast<int>(queue_.size()) < config_.buffer_size) {
        queue_.push_back(std::move(records[kept++]));
      }
      if (kept < records.size()) {
        dropped_ += static_cast<int64_t>(records.size() - kept);
        drops = DueDropCountLocked(false);
      }
    }
  }
  cv_.notify_all();
  // The audited call goes on whatever happens to the report.
  if (report) (void)errors_->TryPut(*report);
  if (drops) ReportDrops(*drops);
  return true;
}

std::optional<int64_t> AuditBuffer::DueDropCountLocked(bool force) {
  if (dropped_ == 0) return std::nullopt;
  const Clock::TimePoint now = clock_->Now();
  if (!force && last_drop_line_ && now - *last_drop_line_ < std::chrono::seconds(1)) return std::nullopt;
  last_drop_line_ = now;
  return std::exchange(dropped_, 0);
}

void AuditBuffer::ReportDrops(int64_t count) {
  LOG(WARNING) << "audit sdk dropped " << count << " records: audit buffer queue blocked";
  (void)errors_->TryPut(absl::ResourceExhaustedError("audit buffer queue blocked"));
}

void AuditBuffer::TakeQueued(std::vector<Audit>& batch) {
  std::lock_guard lock(mu_);
  while (!queue_.empty() && static_cast<int>(batch.size()) < config_.max_batch_size) {
    batch.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
}

std::vector<Audit> AuditBuffer::CollectEvents(std::stop_token stop, bool& started) {
  std::vector<Audit> batch;
  if (config_.max_batch_size <= 0) {
    // Nothing is ever taken: wait for the end.
    std::unique_lock lock(mu_);
    cv_.wait(lock, stop, [&] { return closed_; });
    return batch;
  }
  const size_t full = static_cast<size_t>(config_.max_batch_size);
  // A first batch goes out with whatever waits; one beside it only when full.
  const auto may_start = [&] { return !queue_.empty() && !failing_ && (in_flight_ == 0 || queue_.size() >= full); };
  std::optional<int64_t> drops;
  {
    // The queue has drained: the rest of a burst of drops is logged now.
    std::lock_guard lock(mu_);
    if (queue_.empty()) drops = DueDropCountLocked(true);
  }
  if (drops) ReportDrops(*drops);
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, stop, [&] { return closed_ || may_start(); });
    if (!may_start()) return batch;
    ++in_flight_;
    started = true;
  }
  TakeQueued(batch);
  // Let a burst join the batch before it is sent.
  if (config_.max_batch_wait > std::chrono::nanoseconds(0) && batch.size() < full) {
    clock_->SleepFor(config_.max_batch_wait, stop);
    TakeQueued(batch);
  }
  return batch;
}

void AuditBuffer::SetFailing(bool failing) {
  {
    std::lock_guard lock(mu_);
    if (failing_ == failing) return;
    failing_ = failing;
  }
  cv_.notify_all();
}

void AuditBuffer::Deliver(std::vector<Audit> batch, std::stop_token stop) {
  // Short and bounded, so a returning service gets the queue within seconds.
  vorn::kubeclient::Backoff pause({.initial = kRetryPause, .factor = 2, .cap = 2 * kRetryPause}, clock_);
  while (true) {
    // Records that arrived meanwhile join the batch.
    TakeQueued(batch);
    grpc::Status status = sender_->Send(batch, stop);
    if (status.ok()) {
      SetFailing(false);
      return;
    }
    errors_->Put(FailureReport(status));
    if (!RetryableCode(status.error_code())) {
      // Sending it again cannot succeed; it would only hold up the queue.
      LOG(ERROR) << "audit sdk dropped a batch of " << batch.size() << " records: " << FailureText(status);
      SetFailing(false);
      return;
    }
    if (stop.stop_requested()) {
      LOG(ERROR) << "audit sdk dropped a batch of " << batch.size() << " records at shutdown: " << FailureText(status);
      return;
    }
    SetFailing(true);
    clock_->SleepFor(pause.Next(), stop);
  }
}

void AuditBuffer::ProcessIncomingEvents(std::stop_token stop) {
  while (!stop.stop_requested()) {
    bool started = false;
    const auto finish = [&] {
      if (!std::exchange(started, false)) return;
      {
        std::lock_guard lock(mu_);
        --in_flight_;
      }
      cv_.notify_all();
    };
    try {
      std::vector<Audit> batch = CollectEvents(stop, started);
      if (!started) {
        std::lock_guard lock(mu_);
        if (closed_ && queue_.empty()) return;
        continue;
      }
      Deliver(std::move(batch), stop);
      finish();
    } catch (const std::exception& e) {
      finish();
      // The fault may have left the others waiting for this batch's retry.
      SetFailing(false);
      // The task goes on after a fault; records stay queued meanwhile.
      LOG(ERROR) << "audit sdk collecting task failed: " << e.what();
      clock_->SleepFor(std::chrono::seconds(1), stop);
    }
  }
}

void AuditBuffer::Shutdown() {
  std::vector<Audit> remaining;
  std::optional<int64_t> drops;
  {
    std::lock_guard lock(mu_);
    if (shut_down_) return;
    shut_down_ = true;
    closed_ = true;
    remaining.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.clear();
    drops = DueDropCountLocked(true);
  }
  cv_.notify_all();
  if (drops) ReportDrops(*drops);
  // What is still queued goes out now, in batches, within the flush limit.
  const auto deadline = std::chrono::steady_clock::now() + config_.shutdown_flush_limit;
  const size_t step = static_cast<size_t>(std::max(config_.max_batch_size, 1));
  for (size_t i = 0; i < remaining.size(); i += step) {
    std::vector<Audit> batch(std::make_move_iterator(remaining.begin() + i),
                             std::make_move_iterator(remaining.begin() + std::min(remaining.size(), i + step)));
    if (std::chrono::steady_clock::now() >= deadline) {
      LOG(ERROR) << "audit sdk dropped " << remaining.size() - i << " records: shutdown flush limit reached";
      break;
    }
    (void)sender_->ProcessEvents(std::move(batch));
  }
  stop_.request_stop();
  for (auto& task : tasks_) {
    if (task.joinable() && task.get_id() != std::this_thread::get_id()) task.join();
  }
  sender_->Shutdown();
}

AuditClient::AuditClient(std::shared_ptr<AuditBuffer> buffer, std::string gproduct,
                         std::shared_ptr<const utils::TokenVerifier> verifier)
    : buffer_(std::move(buffer)), gproduct_(std::move(gproduct)), verifier_(std::move(verifier)) {}

void AuditClient::CloseAudit() { buffer_->Shutdown(); }

void AuditClient::WriteAudit(const types::Context& ctx, Audit record) {
  if (ctx.metadata.empty()) return;
  const auto audit = ctx.Values("audit");
  if (std::none_of(audit.begin(), audit.end(), [&](std::string_view v) { return v == gproduct_; })) return;

  const auto ips = ctx.Values("x-real-ip");
  if (ips.empty()) {
    record.source_ips.reset();
  } else {
    record.source_ips.emplace(ips.begin(), ips.end());
  }
  if (const std::string* agent = ctx.First("audit-user-agent")) record.user_agent = *agent;
  if (record.kind.empty()) record.kind = "Event";
  record.api_version = "audit." + gproduct_ + ".io/v1";
  if (record.level.empty()) record.level = "RequestResponse";
  // A batch that may have reached the service before its answer was lost is
  // sent again; the copy keeps this id, so the service can drop it.
  if (record.audit_id.empty()) record.audit_id = NewAuditID();
  if (record.stage.empty()) record.stage = "ResponseComplete";

  // Only a verified token names the user: the caller its door read, else
  // the token verified here.
  if (const utils::Caller* door = verifier_ ? ctx.caller.get() : nullptr) {
    // A token that names no group has none, not an empty list.
    record.user = types::User{door->username, door->groups.empty() ? std::nullopt
                                                                   : std::make_optional(door->groups)};
  } else {
    std::vector<std::string> authorization;
    for (auto v : ctx.Values(utils::kAuthorization)) authorization.emplace_back(v);
    bool verified = !authorization.empty() && verifier_ && verifier_->Verify(authorization.front()).ok();
    auto read =
        verified ? utils::ExtractInfoFromCtx(&authorization) : utils::ExtractResult{{}, absl::UnauthenticatedError("")};
    if (read.error.ok()) {
      record.user = types::User{read.info.username, read.info.groups};
    } else {
      record.user = types::User{"-", std::vector<std::string>{}};
    }
  }
  if (record.cluster_name.empty()) record.cluster_name = "-";
  record.stage_timestamp = std::chrono::system_clock::now();
  std::vector<Audit> one;
  one.push_back(std::move(record));
  buffer_->ProcessEvents(std::move(one));
}

absl::StatusOr<std::shared_ptr<types::AuditInterface>> NewAuditSdk(BatchConfig config, ErrorHandler error_handler) {
  if (config.buffer_size < 0) return absl::InvalidArgumentError("audit buffer size must be 0 or more");
  auto errors = std::make_shared<ErrorQueue>();
  grpc::ChannelArguments args;
  // Each connection gets its own subchannel: a fresh one must not inherit the
  // reconnect back-off of the one it replaces.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  auto credentials = config.credentials ? config.credentials : grpc::InsecureChannelCredentials();
  Dialer dial = [host = config.host, credentials, args] { return grpc::CreateCustomChannel(host, credentials, args); };
  auto channel = dial();
  if (!channel) return absl::InvalidArgumentError("cannot create a connection to " + config.host);
  auto sender = std::make_shared<AuditGrpc>(std::move(channel), std::move(dial), errors, config.clock,
                                            MessageLimits{config.max_message_bytes, config.cut_text_bytes});
  auto buffer = std::make_shared<AuditBuffer>(sender, config, errors);
  auto client = std::make_shared<AuditClient>(std::move(buffer), config.gproduct, config.verifier);
  // Someone must take the reports, or the next one waits for ever.
  (error_handler ? error_handler : DefaultErrorHandler)(errors);
  return std::shared_ptr<types::AuditInterface>(std::move(client));
}

}  // namespace ombrix::api::auditsdk::v1alpha1
