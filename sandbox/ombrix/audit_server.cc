/*
 * Runs a gRPC server that takes batches of audit lines and keeps them in memory, with an optional
 * HTTP server to read and steer it. A batch passes from Service to Insert, which may make it wait
 * while the server is held, answer it with a planned failure, or store its records without
 * repeated audit ids. Handlers of both servers and direct callers share this state under mu_. Stop
 * lets waiting calls go before it shuts the servers down.
 */
#include "sandbox/ombrix/audit_server.h"

#include <sstream>

#include <nlohmann/json.hpp>

namespace vorn::sandbox::ombrix {

// Forwards each call to the AuditServer that owns it, so the generated gRPC type stays out of the
// logic.
class AuditServer::Service final : public ::v1alpha1::batchaudit::BatchAudits::Service {
 public:
  explicit Service(AuditServer* server) : server_(server) {}
  grpc::Status BatchInsertAudits(grpc::ServerContext* ctx, const ::v1alpha1::batchaudit::BatchInsertAuditsRequest* req,
                                 ::v1alpha1::batchaudit::BatchInsertAuditsResponse*) override {
    return server_->Insert(ctx, *req);
  }

 private:
  AuditServer* server_;
};

absl::StatusOr<std::unique_ptr<AuditServer>> AuditServer::Start(AuditServerOptions options) {
  std::unique_ptr<AuditServer> s(new AuditServer());
  // The raw pointer stays valid when the unique_ptr is moved to the caller, because the object
  // itself does not move.
  s->service_ = std::make_unique<Service>(s.get());
  grpc::ServerBuilder builder;
  // Filled in by BuildAndStart with the port really bound, which differs from the requested one
  // when that is 0.
  int port = 0;
  builder.AddListeningPort(options.host + ":" + std::to_string(options.grpc_port), grpc::InsecureServerCredentials(),
                           &port);
  // A taken port must fail here rather than be shared with another process.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  builder.SetMaxReceiveMessageSize(options.max_message_bytes);
  builder.RegisterService(s->service_.get());
  s->grpc_ = builder.BuildAndStart();
  if (!s->grpc_ || port == 0) {
    return absl::UnavailableError("cannot listen on " + options.host + ":" + std::to_string(options.grpc_port));
  }
  s->address_ = options.host + ":" + std::to_string(port);
  // A negative HTTP port means no HTTP server at all.
  if (options.http_port >= 0) {
    utils::httpserver::ServerOptions http;
    http.host = options.host;
    http.port = options.http_port;
    AuditServer* self = s.get();
    auto started = utils::httpserver::Server::Start(
        http, [self](const utils::httpserver::Request& req, utils::httpserver::ResponseWriter& w) {
          self->ServeHttp(req, w);
        });
    // Returning here destroys the server object, whose destructor stops the gRPC server already
    // running.
    if (!started.ok()) return started.status();
    s->http_ = std::move(*started);
  }
  return s;
}

AuditServer::~AuditServer() { Stop(); }

void AuditServer::Stop() {
  // Must come first: a held call waits on released_ and could not finish during the shutdown.
  Release();
  if (http_) http_->Shutdown();
  // Calls still running after one second are cancelled.
  if (grpc_) grpc_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
}

std::string AuditServer::Address() const { return address_; }

grpc::Status AuditServer::Insert(grpc::ServerContext* ctx, const ::v1alpha1::batchaudit::BatchInsertAuditsRequest& req) {
  ReceivedCall call;
  call.audits = req.audits();
  call.bytes = req.ByteSizeLong();
  const auto& md = ctx->client_metadata();
  // Metadata values are not null-terminated, so the length is passed along.
  if (auto it = md.find("x-retry-attempty"); it != md.end()) call.retry_attempt.assign(it->second.data(), it->second.size());
  std::unique_lock lock(mu_);
  // Counted before the wait, so Arrived also includes calls that are being held.
  ++arrived_;
  // The wait gives up mu_, so further calls can arrive and Release can get the lock.
  released_.wait(lock, [&] { return !held_; });
  // A failed call is logged but its records and ids are not stored, so a retry of the same batch
  // is not counted as copies.
  if (fail_count_ > 0) {
    --fail_count_;
    call.answered = fail_code_;
    calls_.push_back(std::move(call));
    return grpc::Status(fail_code_, fail_message_);
  }
  std::istringstream lines(req.audits());
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    // Parsing without exceptions yields a discarded value for bad JSON; it is no object, so the
    // line is stored as it came.
    const auto record = nlohmann::json::parse(line, nullptr, false);
    const auto id = record.is_object() ? record.find("auditID") : record.end();
    // Only a non-empty string id is checked for repeats, and the insert comes last so that nothing
    // else enters the set. Ids a, b, a give two records and one copy.
    if (record.is_object() && id != record.end() && id->is_string() && !id->get_ref<const std::string&>().empty() &&
        !audit_ids_.insert(id->get<std::string>()).second) {
      ++copies_;
      continue;
    }
    records_.push_back(line);
  }
  calls_.push_back(std::move(call));
  return grpc::Status::OK;
}

void AuditServer::ServeHttp(const utils::httpserver::Request& req, utils::httpserver::ResponseWriter& w) {
  if (req.method == "POST" && (req.path == "/hold" || req.path == "/release")) {
    req.path == "/hold" ? Hold() : Release();
    w.Write("ok\n");
    return;
  }
  if (req.method == "GET" && req.path == "/copies") {
    w.Write(std::to_string(Copies()) + "\n");
    return;
  }
  if (req.method != "GET" || req.path != "/audits") {
    w.SetStatus(404);
    w.Write("not found\n");
    return;
  }
  w.SetHeader("Content-Type", "application/x-ndjson");
  // Records returns a copy, so mu_ is not held while the response is written.
  for (const auto& r : Records()) w.Write(r + "\n");
}

std::vector<std::string> AuditServer::Records() const {
  std::lock_guard lock(mu_);
  return records_;
}

int64_t AuditServer::Copies() const {
  std::lock_guard lock(mu_);
  return copies_;
}

int AuditServer::Arrived() const {
  std::lock_guard lock(mu_);
  return arrived_;
}

void AuditServer::Hold() {
  std::lock_guard lock(mu_);
  held_ = true;
}

void AuditServer::Release() {
  {
    std::lock_guard lock(mu_);
    held_ = false;
  }
  released_.notify_all();
}

std::vector<ReceivedCall> AuditServer::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

// Replaces a plan still pending instead of adding to it. With a count of 2 the next two calls fail
// and the third is stored.
void AuditServer::FailNext(int count, grpc::StatusCode code, std::string message) {
  std::lock_guard lock(mu_);
  fail_count_ = count;
  fail_code_ = code;
  fail_message_ = std::move(message);
}

}  // namespace vorn::sandbox::ombrix
