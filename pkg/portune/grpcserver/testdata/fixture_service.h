// The fixture API's handlers and test doubles of the server's neighbours.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "pkg/portune/grpcserver/call_pipeline.h"
#include "pkg/portune/grpcserver/testdata/fixture.pb.h"
#include "pkg/portune/biz/batchtask/audit.h"
#include "pkg/portune/biz/batchtask/results.h"
#include "pkg/portune/biz/batchtask/task.h"

namespace vorn::portune::grpcserver::testfixture {

namespace fixture = vorn::io::api::fixture::v1alpha1;
namespace common = vorn::io::api::common::v1alpha1;

// Keeps audit records in memory so that a test can read them back. One mutex covers both writing
// and reading, so handlers on several threads may write while the test reads.
class FakeAuditSink : public ports::AuditSink {
 public:
  struct Written {
    domainobj::audit::Audit record;
    domainobj::keys::CallMetadata metadata;  // the call's, as the sender would read it
  };
  void WriteAudit(const domainobj::keys::CallContext& ctx, domainobj::audit::Audit record) override {
    std::lock_guard lock(mu_);
    // The metadata is copied at the time of the write, so later changes to the call's context do
    // not alter what was recorded.
    written_.push_back(Written{std::move(record), ctx.metadata});
  }
  // Returns a copy made under the lock. The caller can walk through it freely, but records written
  // later do not appear in it.
  std::vector<Written> Records() {
    std::lock_guard lock(mu_);
    return written_;
  }

 private:
  // Guards written_.
  std::mutex mu_;
  std::vector<Written> written_;
};

// Accepts "Bearer admin" as an administrator, "Bearer user" as a caller of
// workspace 3 and "Bearer nobody" without writing any identity; refuses
// anything else.
class FakeAuthorizer : public interceptor::Authorizer {
 public:
  // The question carries nothing but a pointer to the method, which Authorize needs for its
  // refusal text. The descriptor must therefore outlive the question.
  absl::StatusOr<domainobj::access::CompiledQuestion> Compile(const google::protobuf::MethodDescriptor& method) override {
    return domainobj::access::CompiledQuestion{.method = &method};
  }
  absl::Status Authorize(const domainobj::access::CompiledQuestion& question, const google::protobuf::Message&,
                         domainobj::keys::CallContext& ctx, const interceptor::HttpMatch*) override {
    // Counted before the token is looked at, so refused calls are included.
    ++calls;
    // The pointer is null when the call has no such entry. Such a call matches none of the tokens
    // and ends in the refusal below.
    const std::string* token = ctx.metadata.First("authorization");
    if (token && *token == "Bearer admin") {
      ctx.metadata.Set("is-admin", "true");
      ctx.metadata.Set("is-platform-role", "true");
      ctx.metadata.Set("workspaces-ids", "");
      return absl::OkStatus();
    }
    if (token && *token == "Bearer user") {
      // An ordinary caller gets explicit "false" values, so a later reader can tell this identity
      // from the one that "Bearer nobody" leaves unwritten.
      ctx.metadata.Set("is-admin", "false");
      ctx.metadata.Set("is-platform-role", "false");
      ctx.metadata.Set("workspaces-ids", "3");
      return absl::OkStatus();
    }
    // Accepted with the metadata left just as it arrived, which lets a test see how the rest of
    // the pipeline treats a call without an identity.
    if (token && *token == "Bearer nobody") return absl::OkStatus();
    // The text names the method, for example "refused CreateNodeGroup", so a test can tell which
    // question was asked.
    return absl::PermissionDeniedError("refused " + question.method->name());
  }
  // Accepts every path and does not add to calls, which counts Authorize alone.
  absl::Status AuthorizePath(const interceptor::HttpMatch&, domainobj::keys::CallContext&) override {
    return absl::OkStatus();
  }
  // Atomic because calls may be authorized on several threads at once.
  std::atomic<int> calls = 0;
};

// Counters that the test and the handlers share through a shared_ptr. Handlers that count hold
// their own reference, so the counters live as long as the registry's entries do.
struct FixtureHandlers {
  std::atomic<int> create_calls = 0;
  std::atomic<int> panics = 0;
};

// Implements the fixture's NodeGroups service, except DeleteNodeGroup.
// SetNodeLabels stands for a call answered from caches.
inline void RegisterFixture(ServiceRegistry& registry, std::shared_ptr<FixtureHandlers> state) {
  registry.RegisterService("vorn.io.api.fixture.v1alpha1.NodeGroups")
      .Handle("CreateNodeGroup",
              [state](CallContext&, const fixture::CreateNodeGroupRequest& req, fixture::NodeGroup& resp) {
                // Counts the calls that really reach the handler; one that is turned away earlier
                // leaves the number unchanged.
                ++state->create_calls;
                *resp.mutable_metadata() = req.metadata();
                return absl::OkStatus();
              })
      .Handle("UpdateNodeGroup",
              [state](CallContext&, const fixture::UpdateNodeGroupRequest& req, fixture::NodeGroup&) -> absl::Status {
                // The name "panic" makes the handler throw instead of returning a status. The
                // typed wrapper catches nothing, so the exception reaches whoever invoked the
                // handler.
                if (req.metadata().name() == "panic") {
                  // Must come before the throw, or the count would never change.
                  ++state->panics;
                  throw std::runtime_error("runtime error: index out of range [3] with length 3");
                }
                return absl::OkStatus();
              })
      .Handle("UpdateNode",
              [](CallContext&, const fixture::UpdateNodeRequest& req, fixture::Empty&) {
                return absl::NotFoundError("node " + req.name() + " not found");
              })
      .Handle("ListNodeGroups",
              [](CallContext& ctx, const fixture::ListNodeGroupsRequest&, fixture::ListNodeGroupsResponse& resp) {
                // Echoes the metadata the handler sees as "key=value" strings. After "Bearer
                // user", for example, the answer contains "is-admin=false" and "workspaces-ids=3".
                for (const auto& e : ctx.metadata.Entries()) resp.add_seen_metadata(e.key + "=" + e.value);
                return absl::OkStatus();
              })
      .Handle("SetNodeLabels",
              [](CallContext&, const fixture::SetNodeLabelsRequest&, fixture::Empty&) { return absl::OkStatus(); })
      .AnswersFromCaches("SetNodeLabels")
      .Handle("BatchDeleteNodeGroups",
              [](CallContext& ctx, const common::BatchResourceRequest& req, common::BatchResourceResponse& resp) {
                // Runs before the batch, so it does not depend on how the items turn out.
                biz::batchtask::Audit(ctx, biz::batchtask::AuditData{.request = &req,
                                                                     .resource_type = "nodegroups",
                                                                     .api_group = "apps.kubeedge.io",
                                                                     .api_version = "apps.kubeedge.io/v1alpha1",
                                                                     .verb = "BatchDelete"});
                // The request list starts as an empty vector rather than unset, because the loop
                // below appends through it. A request without items thus runs with an empty list.
                biz::batchtask::Task task{.task_requests = std::vector<biz::batchtask::TaskRequest>{},
                                          .do_func =
                                              [](const biz::batchtask::TaskRequest& item) {
                                                biz::batchtask::TaskResponse out{.id = item.id, .error = {}, .data = {}};
                                                // The error belongs to this one item and is returned
                                                // in its response, so a batch of "a" and "missing"
                                                // can report one success and one failure.
                                                if (item.id == "missing") out.error = absl::NotFoundError("not found");
                                                return out;
                                              },
                                          .segment_size = 10};
                for (const auto& item : req.datalist()) task.task_requests->push_back({.id = item.id(), .data = {}});
                auto responses = task.ExecuteTask();
                // Reached when the task as a whole fails, unlike a failed item, which stays inside
                // the responses.
                if (!responses.ok()) {
                  return absl::InternalError("failed to execute the NodeGroups batchdelete, err: " +
                                             std::string(responses.status().message()));
                }
                resp = biz::batchtask::GetBatchResourceResults(*responses);
                return absl::OkStatus();
              })
      .Handle("Ping", [](CallContext&, const fixture::Empty&, fixture::Empty&) { return absl::OkStatus(); });
}

}  // namespace vorn::portune::grpcserver::testfixture
