// The sandbox stand-in of the global-management audit service: a gRPC
// BatchAudits server on loopback that keeps every record it receives, once
// per auditID, with an HTTP endpoint that shows them ("GET /audits": one JSON
// line per record) and hooks that make the next calls fail or stall.
#pragma once

#include <grpcpp/grpcpp.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "pkg/utils/httpserver/server.h"
#include "v1alpha1/batchaudit.grpc.pb.h"

namespace vorn::sandbox::ombrix {

struct AuditServerOptions {
  std::string host = "127.0.0.1";
  int grpc_port = 0;  // 0 picks a free port
  int http_port = 0;  // negative: no HTTP endpoint
  // Largest request taken; a larger one is refused for its size.
  int max_message_bytes = 4 << 20;
};

// One BatchInsertAudits call as received.
struct ReceivedCall {
  std::string audits;         // the request text
  std::string retry_attempt;  // the "x-retry-attempty" value, empty when absent
  size_t bytes = 0;           // of the request message
  grpc::StatusCode answered = grpc::StatusCode::OK;
};

class AuditServer {
 public:
  static absl::StatusOr<std::unique_ptr<AuditServer>> Start(AuditServerOptions options);
  ~AuditServer();

  // "127.0.0.1:<port>" of the gRPC service.
  std::string Address() const;
  int HttpPort() const { return http_ ? http_->Port() : -1; }

  // The records stored so far (lines of accepted calls), in arrival order. A
  // line whose auditID was stored before is a copy of a batch sent again and
  // is not stored; lines without one are all kept.
  std::vector<std::string> Records() const;
  // Lines not stored as copies.
  int64_t Copies() const;
  std::vector<ReceivedCall> Calls() const;
  // Calls that came in, including those held or still under way.
  int Arrived() const;
  // The next `count` calls answer `code` with `message` and store nothing.
  void FailNext(int count, grpc::StatusCode code, std::string message = "injected fault");
  // Calls wait after they came in until Release, then are taken as usual: a
  // stalled service whose callers gave up on its answer meanwhile.
  void Hold();
  void Release();
  void Stop();

 private:
  class Service;
  AuditServer() = default;
  grpc::Status Insert(grpc::ServerContext* ctx, const ::v1alpha1::batchaudit::BatchInsertAuditsRequest& req);
  void ServeHttp(const utils::httpserver::Request& req, utils::httpserver::ResponseWriter& w);

  std::unique_ptr<Service> service_;
  std::unique_ptr<grpc::Server> grpc_;
  std::unique_ptr<utils::httpserver::Server> http_;
  std::string address_;
  mutable std::mutex mu_;
  std::condition_variable released_;
  std::vector<std::string> records_;
  std::set<std::string> audit_ids_;
  int64_t copies_ = 0;
  std::vector<ReceivedCall> calls_;
  int arrived_ = 0;
  bool held_ = false;
  int fail_count_ = 0;
  grpc::StatusCode fail_code_ = grpc::StatusCode::OK;
  std::string fail_message_;
};

}  // namespace vorn::sandbox::ombrix
