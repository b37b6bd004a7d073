/*
 * Runs calls through the pipeline in-process, with no socket, and checks what each layer answers
 * and in what order the layers stand. A test builds a CallContext, passes it to Call or Invoke,
 * and then reads the returned status, the handler's call counter and the records of a fake audit
 * sink. No handler call and no record places a refusal before the audit; a record without a
 * handler call places it between the two. Registration comes before StartServing, which freezes
 * the method table. gtest builds a new fixture object for each test, so counters and records start
 * empty.
 */
#include "pkg/portune/grpcserver/call_pipeline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "pkg/portune/grpcserver/testdata/fixture_service.h"
#include "pkg/utils/validate/validator.h"
#include "test/support/log_capture.h"

namespace vorn::portune::grpcserver {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using namespace testfixture;
namespace fixture = vorn::io::api::fixture::v1alpha1;

// Ends in a slash, so that appending a bare method name gives the full name the pipeline looks up:
// "Ping" becomes "/vorn.io.api.fixture.v1alpha1.NodeGroups/Ping".
constexpr const char* kNodeGroups = "/vorn.io.api.fixture.v1alpha1.NodeGroups/";

class CallPipelineTest : public ::testing::Test {
 protected:
  CallPipelineTest()
      : pipeline_(PipelineOptions{.enable_audit = true,
                                  .audit_sink = sink_,
                                  .validator = &utils::validate::CheckRequest,
                                  .authorizer = nullptr}) {
    RegisterFixture(pipeline_.Registry(), state_);
    // Registration mistakes are collected in the registry instead of stopping the program, so they
    // have to be asked for here; otherwise they would only show up later as puzzling call results.
    EXPECT_THAT(pipeline_.Registry().Errors(), IsEmpty());
    pipeline_.StartServing();
  }

  // Leaves ctx.origin at its default, which passes although this pipeline has no authorizer; a
  // call marked kNetwork would be refused. Each call gets its own context, so two calls of one
  // test share nothing but the pipeline.
  absl::StatusOr<std::unique_ptr<google::protobuf::Message>> Call(const std::string& method,
                                                                 const google::protobuf::Message& request,
                                                                 domainobj::keys::CallMetadata md = {}) {
    CallContext ctx;
    ctx.full_method = std::string(kNodeGroups) + method;
    ctx.metadata = std::move(md);
    return pipeline_.Call(ctx, request);
  }

  // sink_ and state_ must stay above pipeline_: members are initialized in declaration order, and
  // the constructor hands sink_ to the pipeline and state_ to the registration.
  std::shared_ptr<FakeAuditSink> sink_ = std::make_shared<FakeAuditSink>();
  std::shared_ptr<FixtureHandlers> state_ = std::make_shared<FixtureHandlers>();
  CallPipeline pipeline_;
};

// The answers tell apart a declared method without a handler, an unregistered service, an unknown
// method of a known service, and a name that cannot be split at all. Callers see these texts, so
// they are compared whole.
TEST_F(CallPipelineTest, UnimplementedAndUnknownMethods) {
  fixture::UpdateNodeGroupRequest request;
  auto got = Call("DeleteNodeGroup", request);
  EXPECT_EQ(got.status(), absl::UnimplementedError("method DeleteNodeGroup not implemented"));

  CallContext ctx;
  fixture::Empty empty;
  ctx.full_method = "/vorn.io.api.fixture.v1alpha1.CloudShell/GetCloudShell";
  EXPECT_EQ(pipeline_.Call(ctx, empty).status(),
            absl::UnimplementedError("unknown service vorn.io.api.fixture.v1alpha1.CloudShell"));
  ctx.full_method = std::string(kNodeGroups) + "Pong";
  EXPECT_EQ(pipeline_.Call(ctx, empty).status(),
            absl::UnimplementedError("unknown method Pong for service vorn.io.api.fixture.v1alpha1.NodeGroups"));
  // Without slashes there is no service part to look up, so the name itself is reported, in
  // quotes.
  ctx.full_method = "nonsense";
  EXPECT_EQ(pipeline_.Call(ctx, empty).status(), absl::UnimplementedError("malformed method name: \"nonsense\""));
}

TEST_F(CallPipelineTest, NotServingAnswersUnavailable) {
  // Filled like the fixture's pipeline but never given StartServing, so Ping, which has a handler,
  // is refused for that reason alone.
  CallPipeline idle(PipelineOptions{});
  RegisterFixture(idle.Registry(), state_);
  CallContext ctx;
  ctx.full_method = std::string(kNodeGroups) + "Ping";
  fixture::Empty empty;
  EXPECT_EQ(idle.Call(ctx, empty).status().code(), absl::StatusCode::kUnavailable);
}

TEST_F(CallPipelineTest, ValidationFailureStopsTheCallBeforeTheHandler) {
  testsupport::LogCapture log;
  fixture::CreateNodeGroupRequest request;
  // The cluster stays empty, which breaks the rule of at least 1 rune; the name is set so that the
  // later successful answer can be recognized.
  request.mutable_metadata()->set_name("g1");
  auto got = Call("CreateNodeGroup", request);
  EXPECT_EQ(got.status(),
            absl::InvalidArgumentError("invalid CreateNodeGroupRequest.Cluster: value length must be at least 1 runes"));
  EXPECT_EQ(state_->create_calls.load(), 0);
  // ElementsAre wants exactly one error line, so a failure logged by two layers would fail here
  // too.
  EXPECT_THAT(log.Texts(google::GLOG_ERROR),
              ElementsAre("rpc error: code = InvalidArgument desc = invalid CreateNodeGroupRequest.Cluster: value "
                          "length must be at least 1 runes"));
  // Seen by the audit as the call's outcome.
  ASSERT_EQ(sink_->Records().size(), 1u);
  // The audit layer lies outside validation, so it records a refused request as well;
  // InvalidArgument appears there as the HTTP code 400.
  EXPECT_EQ(sink_->Records()[0].record.response_status.code, 400);

  // The same request with only the cluster added now gets through, which shows that the empty
  // cluster was the sole cause of the refusal.
  request.set_cluster("c1");
  got = Call("CreateNodeGroup", request);
  ASSERT_TRUE(got.ok()) << got.status();
  EXPECT_EQ(state_->create_calls.load(), 1);
  EXPECT_EQ(static_cast<fixture::NodeGroup&>(**got).metadata().name(), "g1");
}

// The recovery layer turns an exception into a status, so one faulty handler costs its own call
// and not the process. The fixture's handler throws when the name is "panic".
TEST_F(CallPipelineTest, ThrowingHandlerAnswersInternalAndTheNextCallIsServed) {
  testsupport::LogCapture log;
  fixture::UpdateNodeGroupRequest request;
  request.mutable_metadata()->set_name("panic");
  auto got = Call("UpdateNodeGroup", request);
  // The caller gets the exception's text alone; the "panic: " prefix and the stack trace go to the
  // log only.
  EXPECT_EQ(got.status(), absl::InternalError("runtime error: index out of range [3] with length 3"));
  const auto errors = log.Texts(google::GLOG_ERROR);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], StartsWith("panic: runtime error: index out of range [3] with length 3\n"));
  // More than 2 newlines means that at least two further line ends follow the one closing the
  // first line.
  EXPECT_GT(std::count(errors[0].begin(), errors[0].end(), '\n'), 2);  // a stack trace follows

  request.mutable_metadata()->set_name("fine");
  EXPECT_TRUE(Call("UpdateNodeGroup", request).ok());
}

// An in-process caller is a front door whose identity keys count, so is-admin and workspaces-ids
// arrive as written. ElementsAre also fixes the order and rules out added keys.
TEST_F(CallPipelineTest, InProcessCallsKeepTheirFrontDoorsMetadata) {
  fixture::ListNodeGroupsRequest request;
  auto got = Call("ListNodeGroups", request,
                  {{"authorization", "Bearer t"}, {"is-admin", "true"}, {"workspaces-ids", "1,2"}, {"audit", "vorn"}});
  ASSERT_TRUE(got.ok()) << got.status();
  EXPECT_THAT(static_cast<fixture::ListNodeGroupsResponse&>(**got).seen_metadata(),
              ElementsAre("authorization=Bearer t", "is-admin=true", "workspaces-ids=1,2", "audit=vorn"));
}

// Call takes a plain Message, so the compiler cannot catch a request of the wrong type. The
// pipeline checks it at run time and names the type it was given.
TEST_F(CallPipelineTest, RequestOfAnotherTypeIsRefused) {
  fixture::Empty wrong;
  auto got = Call("ListNodeGroups", wrong);
  EXPECT_EQ(got.status().code(), absl::StatusCode::kInternal);
  EXPECT_THAT(got.status().message(), HasSubstr("vorn.io.api.fixture.v1alpha1.Empty"));
}

// The cluster is filled in so that validation would pass; what stops the call is its origin, since
// there is no authorizer to judge it. The empty sink shows that this happens before the audit.
TEST_F(CallPipelineTest, NetworkCallsWithoutAnAuthorizerAreRefused) {
  CallContext ctx;
  ctx.full_method = std::string(kNodeGroups) + "CreateNodeGroup";
  ctx.origin = domainobj::keys::CallOrigin::kNetwork;
  fixture::CreateNodeGroupRequest request;
  request.set_cluster("c1");
  EXPECT_EQ(pipeline_.Call(ctx, request).status().code(), absl::StatusCode::kUnauthenticated);
  EXPECT_EQ(state_->create_calls.load(), 0);
  EXPECT_THAT(sink_->Records(), IsEmpty());
}

// REST calls are authorized in the pipeline on the route the gateway
// matched, before the audit; a refusal is marked as the authorization's.
TEST(CallPipelineRestTest, HandedOverCallsPassTheAuthorizationStepOnTheirMatch) {
  auto sink = std::make_shared<FakeAuditSink>();
  auto authorizer = std::make_shared<FakeAuthorizer>();
  auto state = std::make_shared<FixtureHandlers>();
  CallPipeline pipeline(PipelineOptions{.enable_audit = true, .audit_sink = sink, .authorizer = authorizer});
  RegisterFixture(pipeline.Registry(), state);
  pipeline.StartServing();
  // The first star unwraps the StatusOr, the second the pointer to the table entry. The entry
  // belongs to the pipeline's registry, so the reference holds as long as the pipeline does.
  const MethodEntry& create = **pipeline.Lookup(std::string(kNodeGroups) + "CreateNodeGroup");
  // Declared outside the loop because the hand-off carries only a pointer to it, which must stay
  // valid during each Invoke.
  const std::vector<std::string> path = {"", "apis", "node-groups"};
  for (const std::string token : {"Bearer forged", "Bearer user"}) {
    CallContext ctx;
    ctx.full_method = create.full_method;
    ctx.metadata.Add("authorization", token);
    fixture::CreateNodeGroupRequest request;
    request.set_cluster("c1");
    fixture::NodeGroup response;
    interceptor::RestHandOff rest{.match = {.http_method = "POST", .path_segments = &path}};
    const absl::Status st = pipeline.Invoke(create, ctx, request, response, &rest);
    // The request itself is valid, so authorization is the only step that can fail here and
    // refused must be true exactly when the status is an error.
    EXPECT_EQ(rest.refused, !st.ok()) << token;
    if (token == "Bearer forged") {
      EXPECT_EQ(st, absl::PermissionDeniedError("refused CreateNodeGroup"));
      EXPECT_THAT(sink->Records(), IsEmpty());
    } else {
      EXPECT_TRUE(st.ok()) << st;
      // The authorizer writes the workspaces it derived into the call's own metadata, where the
      // steps after it can read them.
      EXPECT_THAT(ctx.metadata.Values("workspaces-ids"), ElementsAre("3"));
    }
  }
  // Two authorizations, one handler run and one record: the forged call was judged but got no
  // further.
  EXPECT_EQ(authorizer->calls.load(), 2);
  EXPECT_EQ(state->create_calls.load(), 1);
  ASSERT_EQ(sink->Records().size(), 1u);
  // A call without a hand-off was authorized by the door that made it.
  CallContext inner;
  inner.full_method = create.full_method;
  fixture::CreateNodeGroupRequest request;
  request.set_cluster("c1");
  EXPECT_TRUE(pipeline.Call(inner, request).ok());
  // Still 2: with neither a hand-off nor a network origin, the call went past the authorizer to
  // the handler.
  EXPECT_EQ(authorizer->calls.load(), 2);
}

// Each method's question is compiled once, as its service registers, and
// the step is handed that question with every call; a question that does
// not compile is a registration mistake, not a refusal at the first call.
TEST(CallPipelineRestTest, QuestionsAreCompiledAtRegistrationAndHandedToTheStep) {
  // Counts compilations and keeps the address of the last question it was handed, so the test can
  // tell the table's own question from a copy.
  struct Compiling final : interceptor::Authorizer {
    absl::StatusOr<domainobj::access::CompiledQuestion> Compile(const google::protobuf::MethodDescriptor& m) override {
      // Counted before the refusal below, so a method whose question does not compile is included
      // in the total.
      ++compiled;
      if (m.name() == "DeleteNodeGroup") return absl::InvalidArgumentError("DeleteNodeGroupRequest has no field zone");
      return domainobj::access::CompiledQuestion{.method = &m, .lists = true};
    }
    absl::Status Authorize(const domainobj::access::CompiledQuestion& question, const google::protobuf::Message&,
                           CallContext&, const interceptor::HttpMatch*) override {
      seen = &question;
      return absl::OkStatus();
    }
    absl::Status AuthorizePath(const interceptor::HttpMatch&, CallContext&) override { return absl::OkStatus(); }
    int compiled = 0;
    const domainobj::access::CompiledQuestion* seen = nullptr;
  };
  auto authorizer = std::make_shared<Compiling>();
  CallPipeline pipeline(PipelineOptions{.enable_audit = false, .authorizer = authorizer});
  RegisterFixture(pipeline.Registry(), std::make_shared<FixtureHandlers>());
  // Taken from the descriptor, so the expected count follows the proto file. It includes
  // DeleteNodeGroup, which has no handler in the fixture.
  const int methods = fixture::NodeGroup::descriptor()->file()->FindServiceByName("NodeGroups")->method_count();
  EXPECT_EQ(authorizer->compiled, methods);
  std::vector<std::string> errors;
  for (const absl::Status& e : pipeline.Registry().Errors()) errors.emplace_back(e.message());
  // The registry puts the full method name before the compiler's message; the other methods must
  // add no error.
  EXPECT_THAT(errors, ElementsAre("method /vorn.io.api.fixture.v1alpha1.NodeGroups/DeleteNodeGroup: "
                                  "DeleteNodeGroupRequest has no field zone"));
  // The recorded error does not keep the pipeline from serving the remaining methods.
  pipeline.StartServing();

  const MethodEntry& create = **pipeline.Lookup(std::string(kNodeGroups) + "CreateNodeGroup");
  EXPECT_EQ(create.question.method, create.descriptor);
  for (int i = 0; i < 2; ++i) {
    CallContext ctx;
    ctx.full_method = create.full_method;
    // The network origin is what sends these calls through the authorizer, since they carry no
    // REST hand-off.
    ctx.origin = domainobj::keys::CallOrigin::kNetwork;
    fixture::CreateNodeGroupRequest request;
    ASSERT_TRUE(pipeline.Call(ctx, request).ok());
    // Compares addresses, not contents: both calls must be given the question stored in the method
    // table.
    EXPECT_EQ(authorizer->seen, &create.question);
    EXPECT_TRUE(authorizer->seen->lists);
  }
  EXPECT_EQ(authorizer->compiled, methods);
}

// CreateNodeGroup answers `answer`, when `outlive` is set only after the
// call's deadline has passed.
class CallDeadlineTest : public ::testing::Test {
 protected:
  // The handler captures this and reads answer_ and outlive_ when a call runs, so a test may set
  // them after construction, although they are declared below pipeline_.
  CallDeadlineTest() : pipeline_(PipelineOptions{.enable_audit = true, .audit_sink = sink_}) {
    pipeline_.Registry().RegisterService("vorn.io.api.fixture.v1alpha1.NodeGroups")
        .Handle("CreateNodeGroup", [this](CallContext& ctx, const fixture::CreateNodeGroupRequest&, fixture::NodeGroup&) {
          ++calls_;
          seen_deadline_ = ctx.deadline;
          // Sleeps to 1 ms past the deadline, so the pipeline's check after the handler is sure to
          // find it passed.
          if (outlive_) std::this_thread::sleep_until(ctx.deadline + std::chrono::milliseconds(1));
          return answer_;
        });
    pipeline_.StartServing();
  }

  absl::Status Call(std::chrono::system_clock::time_point deadline) {
    CallContext ctx;
    ctx.full_method = std::string(kNodeGroups) + "CreateNodeGroup";
    ctx.deadline = deadline;
    fixture::CreateNodeGroupRequest request;
    request.set_cluster("c1");
    return pipeline_.Call(ctx, request).status();
  }

  std::shared_ptr<FakeAuditSink> sink_ = std::make_shared<FakeAuditSink>();
  CallPipeline pipeline_;
  std::atomic<int> calls_ = 0;
  std::chrono::system_clock::time_point seen_deadline_;
  bool outlive_ = false;
  absl::Status answer_;
};

TEST_F(CallDeadlineTest, ACallPastItsDeadlineReachesNeitherLayersNorHandler) {
  // The deadline is already 1 ms old when the call starts. The check stands before the layers, so
  // not even the audit sees the call.
  EXPECT_EQ(Call(std::chrono::system_clock::now() - std::chrono::milliseconds(1)),
            absl::DeadlineExceededError("context deadline exceeded"));
  EXPECT_EQ(calls_.load(), 0);
  EXPECT_THAT(sink_->Records(), IsEmpty());
}

TEST_F(CallDeadlineTest, AnAnswerAfterTheDeadlineIsDeadlineExceededButAuditedAsTheHandlerAnswered) {
  outlive_ = true;
  // Both a success and an error are replaced by DeadlineExceeded for the caller, while the audit
  // keeps 200 and 404. The audit therefore lies inside the final deadline check.
  const struct {
    absl::Status answer;
    int audited_code;
  } cases[] = {{absl::OkStatus(), 200}, {absl::NotFoundError("node group g1 not found"), 404}};
  for (const auto& c : cases) {
    answer_ = c.answer;
    // The sink keeps its records over both rounds, so each round is measured against the count
    // before it: 0 to 1, then 1 to 2.
    const size_t before = sink_->Records().size();
    // Long enough that a loaded machine still starts the call before it.
    EXPECT_EQ(Call(std::chrono::system_clock::now() + std::chrono::milliseconds(500)),
              absl::DeadlineExceededError("context deadline exceeded"))
        << c.answer;
    ASSERT_EQ(sink_->Records().size(), before + 1) << c.answer;
    EXPECT_EQ(sink_->Records().back().record.response_status.code, c.audited_code) << c.answer;
  }
}

TEST_F(CallDeadlineTest, WithinItsDeadlineTheHandlerSeesItAndKeepsItsAnswer) {
  answer_ = absl::NotFoundError("node group g1 not found");
  const auto deadline = std::chrono::system_clock::now() + std::chrono::seconds(60);
  EXPECT_EQ(Call(deadline), answer_);
  // Exact equality shows that the deadline is passed on as given, not rebuilt from a remaining
  // time.
  EXPECT_EQ(seen_deadline_, deadline);
  // The largest time point stands for a call without a deadline and must reach the handler
  // unchanged as well.
  EXPECT_EQ(Call(std::chrono::system_clock::time_point::max()), answer_);
  EXPECT_EQ(seen_deadline_, std::chrono::system_clock::time_point::max());
  EXPECT_EQ(calls_.load(), 2);
}

}  // namespace
}  // namespace vorn::portune::grpcserver
