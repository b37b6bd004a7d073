/*
 * Sends calls over loopback connections to a server running the gRPC door, and checks what a
 * network caller gets back and what reached the authorizer, audit and handler on the way. Typed
 * stubs make well-formed calls; a generic stub carries raw bytes, for requests that must not
 * decode and for answers compared byte by byte. Where calls are answered, the pipeline is filled,
 * set serving and then handed to RpcServer::Listen, and it is declared before the server so that
 * it is destroyed after it. The last tests cover startup: a port already taken, and a module that
 * must not listen until calls can be judged.
 */
#include "pkg/portune/grpcserver/grpc_door.h"

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "grpcpp/create_channel.h"
#include "grpcpp/generic/generic_stub.h"
#include "grpcpp/security/credentials.h"
#include "pkg/portune/grpcserver/grpc_server.h"
#include "pkg/portune/grpcserver/rpc_server.h"
#include "pkg/portune/grpcserver/testdata/fixture.grpc.pb.h"
#include "pkg/portune/grpcserver/testdata/fixture_service.h"
#include "pkg/utils/grpc/library_threads.h"
#include "pkg/utils/validate/validator.h"
#include "test/support/loopback_port.h"
#include "test/support/subprocess.h"

namespace vorn::portune::grpcserver {
namespace {

// The library runs as in the programs.
class InlineLibrary : public ::testing::Environment {
  // gtest runs an environment's SetUp before the first test, so the setting is in place before any
  // test here opens a server or channel.
  void SetUp() override { utils::grpc::RunLibraryWorkInline(); }
};
// The initializer of this global registers the environment before main runs. gtest takes ownership
// of the object, so nothing here deletes it.
const auto* const kInline = ::testing::AddGlobalTestEnvironment(new InlineLibrary);

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using testsupport::ListensOnLoopback;
using namespace testfixture;

// The members are destroyed in reverse order: stub and channel first, then the server, then the
// pipeline that the server's door refers to. Moving server_ above pipeline_ would break this.
class GrpcDoorTest : public ::testing::Test {
 protected:
  // The order matters: StartServing freezes the method table, so registration comes first, and the
  // door expects a pipeline that already serves. Port 0 makes the system choose a free port, which
  // Port() then reports for the channel.
  void SetUp() override {
    RegisterFixture(pipeline_.Registry(), state_);
    pipeline_.StartServing();
    auto server = RpcServer::Listen(pipeline_, "127.0.0.1", 0);
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with a null stub.
    ASSERT_TRUE(server.ok()) << server.status();
    server_ = std::move(*server);
    channel_ = grpc::CreateChannel("127.0.0.1:" + std::to_string(server_->Port()), grpc::InsecureChannelCredentials());
    stub_ = fixture::NodeGroups::NewStub(channel_);
  }

  // The default token is one the fake authorizer lets through. The deadline of 10 s turns a call
  // that is never answered into a failed test instead of a hang. A ClientContext serves one call
  // only, so each call prepares a new one.
  static void Authorize(grpc::ClientContext& ctx, const std::string& token = "Bearer nobody") {
    ctx.AddMetadata("authorization", token);
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  }

  // Sends bytes as they are as the request of a NodeGroups method.
  grpc::Status RawCall(const std::string& method, const std::string& bytes, grpc::ByteBuffer* response) {
    // The generic stub sends a ByteBuffer without serializing a message, which is the only way to
    // get malformed bytes past a client.
    grpc::GenericStub generic(channel_);
    grpc::ClientContext ctx;
    Authorize(ctx);
    // This constructor copies the bytes, so the request does not depend on the caller's string.
    grpc::Slice slice(bytes.data(), bytes.size());
    grpc::ByteBuffer request(&slice, 1);
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    grpc::Status status;
    generic.UnaryCall(&ctx, "/vorn.io.api.fixture.v1alpha1.NodeGroups/" + method, grpc::StubOptions(), &request,
                      response, [&](grpc::Status s) {
                        // The callback may run on a thread of the library. It notifies while
                        // holding the lock, so the waiting function cannot return and destroy cv
                        // while notify_all is still using it.
                        std::lock_guard lock(mu);
                        status = s;
                        done = true;
                        cv.notify_all();
                      });
    std::unique_lock lock(mu);
    // The predicate covers an answer that arrives before the wait begins. On a timeout the caller
    // gets UNKNOWN, which no test expects, so the test fails with that message.
    if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; })) {
      return grpc::Status(grpc::StatusCode::UNKNOWN, "no answer in 10 s");
    }
    return status;
  }

  std::shared_ptr<FakeAuditSink> sink_ = std::make_shared<FakeAuditSink>();
  std::shared_ptr<FakeAuthorizer> authorizer_ = std::make_shared<FakeAuthorizer>();
  std::shared_ptr<FixtureHandlers> state_ = std::make_shared<FixtureHandlers>();
  CallPipeline pipeline_{PipelineOptions{.enable_audit = true,
                                         .audit_sink = sink_,
                                         .validator = &utils::validate::CheckRequest,
                                         .authorizer = authorizer_}};
  std::unique_ptr<RpcServer> server_;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<fixture::NodeGroups::Stub> stub_;
};

TEST_F(GrpcDoorTest, IdentityKeysSentByANetworkCallerNeverReachTheHandler) {
  grpc::ClientContext ctx;
  Authorize(ctx);
  // All of these keys are forged by the caller. For the first four nothing may arrive; x-real-ip
  // and audit must also appear with the values the server sets itself.
  ctx.AddMetadata("is-admin", "true");
  ctx.AddMetadata("is-platform-role", "true");
  ctx.AddMetadata("workspaces-ids", "1,2");
  ctx.AddMetadata("api-path", "/forged");
  ctx.AddMetadata("x-real-ip", "6.6.6.6");
  ctx.AddMetadata("audit", "nope");
  fixture::ListNodeGroupsRequest request;
  fixture::ListNodeGroupsResponse response;
  grpc::Status status = stub_->ListNodeGroups(&ctx, request, &response);
  ASSERT_TRUE(status.ok()) << status.error_message();
  const auto& seen = response.seen_metadata();
  // The trailing "=" makes each prefix match the whole key with whatever value, so a changed value
  // would be caught as well as the forged one.
  for (const char* key : {"is-admin=", "is-platform-role=", "workspaces-ids=", "api-path="}) {
    EXPECT_THAT(seen, Not(Contains(StartsWith(key)))) << key;
  }
  EXPECT_THAT(seen, Contains("x-real-ip=127.0.0.1"));
  EXPECT_THAT(seen, Contains("audit=vorn"));
  EXPECT_THAT(seen, Contains(StartsWith("audit-user-agent=grpc-c++/")));
  EXPECT_THAT(seen, Contains("authorization=Bearer nobody"));

  // What the authorizer derives is what the handler sees.
  grpc::ClientContext admin_ctx;
  // For this token the fake authorizer derives an identity. The caller claims is-admin=true, and
  // the handler must see only the derived false.
  Authorize(admin_ctx, "Bearer user");
  admin_ctx.AddMetadata("is-admin", "true");
  // The message is reused, so it is emptied first; nothing from the first call can then satisfy
  // the checks below.
  response.Clear();
  ASSERT_TRUE(stub_->ListNodeGroups(&admin_ctx, request, &response).ok());
  EXPECT_THAT(response.seen_metadata(), Contains("is-admin=false"));
  EXPECT_THAT(response.seen_metadata(), Contains("workspaces-ids=3"));
  EXPECT_THAT(response.seen_metadata(), Not(Contains("is-admin=true")));
}

// The request is valid, so the token is the only reason for the refusal. The authorizer's status
// reaches the client with its code and text unchanged, and the audit, which comes after
// authorization, has nothing to record.
TEST_F(GrpcDoorTest, RefusedCallersReachNeitherHandlerNorAudit) {
  grpc::ClientContext ctx;
  Authorize(ctx, "Bearer stolen");
  fixture::CreateNodeGroupRequest request;
  request.set_cluster("c1");
  fixture::NodeGroup response;
  grpc::Status status = stub_->CreateNodeGroup(&ctx, request, &response);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::PERMISSION_DENIED);
  EXPECT_EQ(status.error_message(), "refused CreateNodeGroup");
  EXPECT_EQ(state_->create_calls.load(), 0);
  EXPECT_THAT(sink_->Records(), IsEmpty());
}

TEST_F(GrpcDoorTest, UnimplementedMethodsAndUnknownServices) {
  {
    grpc::ClientContext ctx;
    Authorize(ctx);
    // DeleteNodeGroup exists in the generated stub but has no handler in the fixture, so the
    // message speaks of a method that is not implemented, not of an unknown one.
    fixture::UpdateNodeGroupRequest request;
    fixture::Empty response;
    grpc::Status status = stub_->DeleteNodeGroup(&ctx, request, &response);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
    EXPECT_EQ(status.error_message(), "method DeleteNodeGroup not implemented");
  }
  {
    grpc::ClientContext ctx;
    Authorize(ctx);
    // The fixture does not register CloudShell at all. Serve fails at Lookup and finishes the call
    // before any decoding or handing over to a worker.
    auto shell = fixture::CloudShell::NewStub(channel_);
    fixture::Empty request, response;
    grpc::Status status = shell->GetCloudShell(&ctx, request, &response);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
    EXPECT_EQ(status.error_message(), "unknown service vorn.io.api.fixture.v1alpha1.CloudShell");
  }
}

// One call fails validation, one throws in the handler and one succeeds. They run one after the
// other on blocking stubs, so the audit records at the end stand in the same order.
TEST_F(GrpcDoorTest, InvalidRequestAndThrowingHandler) {
  {
    grpc::ClientContext ctx;
    Authorize(ctx);
    fixture::CreateNodeGroupRequest request;
    fixture::NodeGroup response;
    grpc::Status status = stub_->CreateNodeGroup(&ctx, request, &response);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_EQ(status.error_message(), "invalid CreateNodeGroupRequest.Cluster: value length must be at least 1 runes");
    // Validation ended the call before the handler; the counter is still untouched at this point.
    EXPECT_EQ(state_->create_calls.load(), 0);
  }
  {
    grpc::ClientContext ctx;
    Authorize(ctx);
    fixture::UpdateNodeGroupRequest request;
    request.mutable_metadata()->set_name("panic");
    fixture::NodeGroup response;
    grpc::Status status = stub_->UpdateNodeGroup(&ctx, request, &response);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
    EXPECT_EQ(status.error_message(), "runtime error: index out of range [3] with length 3");
  }
  {
    grpc::ClientContext ctx;
    Authorize(ctx);
    fixture::CreateNodeGroupRequest request;
    request.mutable_metadata()->set_name("g1");
    request.set_cluster("c1");
    fixture::NodeGroup response;
    ASSERT_TRUE(stub_->CreateNodeGroup(&ctx, request, &response).ok());
    EXPECT_EQ(response.metadata().name(), "g1");
  }
  // Direct calls are audited like REST calls, with the peer as source.
  const auto records = sink_->Records();
  // The two failed calls are audited too: InvalidArgument as 400, the exception as 500, then 200
  // for the success.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].record.response_status.code, 400);
  EXPECT_EQ(records[1].record.response_status.code, 500);
  EXPECT_EQ(records[2].record.response_status.code, 200);
  // A direct call has no REST path, so the record carries the full gRPC method name as its URI.
  EXPECT_EQ(records[2].record.request_uri, "/vorn.io.api.fixture.v1alpha1.NodeGroups/CreateNodeGroup");
  EXPECT_EQ(*records[2].metadata.First("x-real-ip"), "127.0.0.1");
  EXPECT_EQ(*records[2].metadata.First("audit"), "vorn");
}

TEST_F(GrpcDoorTest, UndecodableRequestAnswersInternal) {
  grpc::GenericStub generic(channel_);
  grpc::ClientContext ctx;
  Authorize(ctx);
  // As a varint, the form of each field tag, these bytes never end, because every one has its
  // continuation bit set. Ping takes a message without fields, yet its bytes must still parse.
  const char junk[] = "\xff\xff\xff";
  // The length is 3 and not sizeof(junk), which would be 4 with the literal's closing zero byte.
  grpc::Slice slice(junk, 3);
  grpc::ByteBuffer request(&slice, 1), response;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  grpc::Status status;
  generic.UnaryCall(&ctx, "/vorn.io.api.fixture.v1alpha1.NodeGroups/Ping", grpc::StubOptions(), &request, &response,
                    [&](grpc::Status s) {
                      std::lock_guard lock(mu);
                      status = s;
                      done = true;
                      cv.notify_all();
                    });
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; }));
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
  // Only the beginning is compared; the next test fixes the reason that follows it for each kind
  // of bad input.
  EXPECT_THAT(status.error_message(), StartsWith("grpc: error unmarshalling request"));
}

// The decoder's own reason follows the colon, and nothing of the call runs.
TEST_F(GrpcDoorTest, UndecodableRequestCarriesTheDecodersReason) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string reason;
  };
  // In the second case 0a 05 opens field 1 with 5 bytes, but just one follows. In the third the
  // length varint ff ff ff ff 0f is 4294967295 with nothing behind it. In the fourth, 12 02 is
  // field 2 with two bytes, the second not valid UTF-8. The last is well-formed: field 1 holds
  // field 8 (tag 42) with length 0, an empty message whose required field is unset. Explicit
  // lengths are needed since a literal taken as a C string would stop at that zero byte.
  const std::vector<Case> cases = {
      {"not wire format", "\xff\xff\xff", "proto: cannot parse invalid wire-format data"},
      {"nested message cut short", std::string("\x0a\x05\x42", 3), "proto: cannot parse invalid wire-format data"},
      {"length of 4 GiB", std::string("\x0a\xff\xff\xff\xff\x0f", 6),
       "proto: cannot parse invalid wire-format data"},
      {"invalid UTF-8 in a string", std::string("\x12\x02" "a\xff", 4),
       "string field contains invalid UTF-8"},
      {"required field unset", std::string("\x0a\x02\x42\x00", 4),
       "proto: required field vorn.io.api.common.v1alpha1.Timestamp.timestamp not set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    grpc::ByteBuffer response;
    grpc::Status status = RawCall("CreateNodeGroup", c.bytes, &response);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
    EXPECT_EQ(status.error_message(), "grpc: error unmarshalling request: " + c.reason);
  }
  // RunUnary finishes an undecodable call before it reaches the pipeline, so not one of these
  // calls is audited.
  EXPECT_THAT(sink_->Records(), IsEmpty());
}

// A known field whose wire type does not fit it fails to decode at any depth,
// as other bad wire data does; nothing of the request is used. Unknown
// numbers still decode, with the rest of the message intact.
TEST_F(GrpcDoorTest, AKnownFieldOfAnotherWireTypeIsRefusedAtAnyDepth) {
  struct Case {
    std::string name;
    std::string bytes;
  };
  // Field 2 (tag 12) as a string of length 1. The literal is split before the letter because "a"
  // is a hex digit and would be read as part of the escape.
  const std::string cluster("\x12\x01" "a", 3);
  // The payloads have the full 4 and 8 bytes their wire types call for, so the data is well-formed
  // and only the mismatch between field and wire type can be the cause of a refusal.
  const std::string fixed32("\xde\xad\xbe\xef", 4);
  const std::string fixed64 = fixed32 + fixed32;
  // A tag is the field number times 8 plus the wire type: 15 hex is 21, field 2 as fixed32, and 10
  // hex is 16, field 2 as varint. The enclosing lengths must be exact, or the case would fail for
  // truncation instead. In the fifth, the inner 0b is 11 bytes: 08 01 is 2, tag 09 is 1 and the
  // fixed64 is 8; the outer 0d is 13 with the 2 bytes of 42 0b. The C++ protobuf parser by itself
  // would keep such fields as unknown ones, so these cases guard the decoder's stricter rule.
  const std::vector<Case> refused = {
      {"string as fixed32", std::string("\x15", 1) + fixed32 + cluster},
      {"string as varint", cluster + std::string("\x10\x07", 2)},
      {"message as varint", std::string("\x08\x01", 2) + cluster},
      {"string of a sub-message as fixed32", std::string("\x0a\x05\x0d", 3) + fixed32 + cluster},
      {"number two messages down as fixed64",
       std::string("\x0a\x0d\x42\x0b\x08\x01\x09", 7) + fixed64 + cluster},
      {"string of a list's second item as fixed32",
       std::string("\x0a\x0c\x6a\x03\x0a\x01k\x6a\x05\x0d", 10) + fixed32 + cluster},
      {"key of a map entry as varint", std::string("\x0a\x07\x5a\x05\x08\x01\x12\x01v", 9) + cluster},
      {"value of a map entry as fixed32", std::string("\x0a\x0a\x5a\x08\x0a\x01k\x15", 8) + fixed32 + cluster},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    grpc::ByteBuffer response;
    grpc::Status status = RawCall("CreateNodeGroup", c.bytes, &response);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
    EXPECT_EQ(status.error_message(),
              "grpc: error unmarshalling request: proto: cannot parse invalid wire-format data");
  }
  // No handler run and no audit record over all the cases: a request is refused whole, even where
  // a valid cluster comes before or after the bad field.
  EXPECT_EQ(state_->create_calls, 0);
  EXPECT_THAT(sink_->Records(), IsEmpty());

  // What decodes reaches the handler, which answers with the metadata it got.
  struct Decoded {
    std::string name;
    std::string bytes;
    std::string labels_k;
  };
  // Tag 48 hex is 72, field 9 as varint. In the second case the two tag bytes 98 06 give 24 + 6 *
  // 128 = 792, field 99 as varint. It stands inside field 1 after the map entry, whose length 06
  // covers 0a 01 k and 12 01 v. The outer 0e is 14: 3 bytes for the first field, 8 for the entry
  // with its head and 3 for the unknown field.
  const std::vector<Decoded> decoded = {
      {"unknown number at the top", cluster + std::string("\x48\x01", 2), ""},
      {"unknown number beside a map entry",
       std::string("\x0a\x0e\x0a\x01n\x5a\x06\x0a\x01k\x12\x01v\x98\x06\x01", 16) + cluster, "v"},
  };
  for (const Decoded& c : decoded) {
    SCOPED_TRACE(c.name);
    grpc::ByteBuffer response;
    grpc::Status status = RawCall("CreateNodeGroup", c.bytes, &response);
    ASSERT_TRUE(status.ok()) << status.error_message();
    std::vector<grpc::Slice> slices;
    ASSERT_TRUE(response.Dump(&slices).ok());
    // The library may deliver the answer in several slices, so they are joined before parsing.
    std::string flat;
    for (const auto& slice : slices) flat.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
    fixture::NodeGroup group;
    ASSERT_TRUE(group.ParseFromString(flat));
    const auto& labels = group.metadata().labels();
    // Asks contains first, because at() on a protobuf map treats an absent key as a fatal error.
    EXPECT_EQ(labels.contains("k") ? labels.at("k") : "", c.labels_k);
  }
  // The count starts from 0 here, since none of the refused requests reached the handler; the 2
  // are the decoded cases.
  EXPECT_EQ(state_->create_calls, 2);
}

// A handler's answer that lacks a required field (a creation time without its
// value) is refused, never sent partial.
TEST(GrpcDoorResponse, MissingRequiredFieldAnswersInternal) {
  // The authorizer is needed because calls from the network are refused without one. No validator
  // is given, so no request has rules.
  CallPipeline pipeline{PipelineOptions{.authorizer = std::make_shared<FakeAuthorizer>()}};
  pipeline.Registry()
      .RegisterService("vorn.io.api.fixture.v1alpha1.NodeGroups")
      .Handle("CreateNodeGroup", [](CallContext&, const fixture::CreateNodeGroupRequest&, fixture::NodeGroup& resp) {
        // Taking the mutable pointer is enough to make the sub-message present, with its required
        // timestamp unset. The handler still returns OK, so the failure arises only when the door
        // encodes the response.
        resp.mutable_metadata()->mutable_creationtimestamp();
        return absl::OkStatus();
      });
  pipeline.StartServing();
  // Declared after the pipeline, so the server goes first at the end of the test, while the
  // pipeline it uses still exists.
  auto server = RpcServer::Listen(pipeline, "127.0.0.1", 0);
  ASSERT_TRUE(server.ok()) << server.status();
  auto stub = fixture::NodeGroups::NewStub(
      grpc::CreateChannel("127.0.0.1:" + std::to_string((*server)->Port()), grpc::InsecureChannelCredentials()));
  grpc::ClientContext ctx;
  ctx.AddMetadata("authorization", "Bearer nobody");
  fixture::CreateNodeGroupRequest req;
  req.set_cluster("c1");
  fixture::NodeGroup resp;
  grpc::Status status = stub->CreateNodeGroup(&ctx, req, &resp);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
  // The error names the field by its full proto name, which leads to the incomplete message even
  // when it lies deep inside an answer.
  EXPECT_EQ(status.error_message(),
            "grpc: error while marshaling: proto: required field vorn.io.api.common.v1alpha1.Timestamp.timestamp "
            "not set");
}

// A handler that kept its answer's wire bytes leaves them to the door, which
// sends exactly what the message holding that answer serializes to: a get's
// whole answer, and a list's items around the response's other fields.
TEST(GrpcDoorResponse, KeptWireBytesGoOutAsTheAnswerMessageWould) {
  // Serves both as the source of the kept bytes and as the expected answer. Each item has a single
  // label, because protobuf does not fix the order of map entries and with two of them the bytes
  // could differ between runs.
  fixture::ListNodeGroupsResponse list;
  for (const char* name : {"a", "b", "c"}) {
    auto* item = list.add_items();
    item->mutable_metadata()->set_name(name);
    (*item->mutable_metadata()->mutable_labels())["group"] = name;
  }
  list.add_seen_metadata("after=the items");
  // Holds the serialized items in list order. The handlers share ownership of the vector and pass
  // a share on in keep, so the strings live as long as the call's answer holds it.
  auto kept = std::make_shared<std::vector<std::string>>();
  for (const auto& item : list.items()) kept->push_back(item.SerializeAsString());
  CallPipeline pipeline{PipelineOptions{.authorizer = std::make_shared<FakeAuthorizer>()}};
  pipeline.Registry()
      .RegisterService("vorn.io.api.fixture.v1alpha1.NodeGroups")
      .Handle("CreateNodeGroup",
              [kept](CallContext& ctx, const fixture::CreateNodeGroupRequest&, fixture::NodeGroup& resp) {
                // The door must offer a slot for bytes that is tied to this very response message.
                // The error ends the call, and the status check in the lambda below reports it.
                if (ctx.answer == nullptr || ctx.answer->response != &resp) {
                  return absl::InternalError("no room for bytes");
                }
                // The bytes stand for the complete answer, so resp is left empty. The first kept
                // string is item "a", the one the test compares with.
                ctx.answer->whole = kept->front();
                ctx.answer->keep = kept;
                return absl::OkStatus();
              })
      .Handle("ListNodeGroups",
              [kept](CallContext& ctx, const fixture::ListNodeGroupsRequest&, fixture::ListNodeGroupsResponse& resp) {
                if (ctx.answer == nullptr || ctx.answer->response != &resp) {
                  return absl::InternalError("no room for bytes");
                }
                // Tells the encoder which repeated field the kept strings belong to. The items go
                // in as bytes only, while the other field is set on resp as usual, and the door
                // has to merge the two.
                ctx.answer->items_field = resp.descriptor()->FindFieldByName("items");
                ctx.answer->items.assign(kept->begin(), kept->end());
                ctx.answer->keep = kept;
                resp.add_seen_metadata("after=the items");
                return absl::OkStatus();
              });
  pipeline.StartServing();
  auto server = RpcServer::Listen(pipeline, "127.0.0.1", 0);
  ASSERT_TRUE(server.ok()) << server.status();
  grpc::GenericStub generic(
      grpc::CreateChannel("127.0.0.1:" + std::to_string((*server)->Port()), grpc::InsecureChannelCredentials()));
  // Returns the answer's raw bytes instead of a parsed message, since two different encodings can
  // parse to equal messages. A failed call is reported here and gives whatever bytes came, usually
  // none.
  auto call = [&](const std::string& method, const google::protobuf::Message& request) {
    grpc::ClientContext ctx;
    ctx.AddMetadata("authorization", "Bearer nobody");
    const std::string bytes = request.SerializeAsString();
    grpc::Slice slice(bytes.data(), bytes.size());
    grpc::ByteBuffer request_bytes(&slice, 1), response_bytes;
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    grpc::Status status;
    generic.UnaryCall(&ctx, "/vorn.io.api.fixture.v1alpha1.NodeGroups/" + method, grpc::StubOptions(), &request_bytes,
                      &response_bytes, [&](grpc::Status s) {
                        std::lock_guard lock(mu);
                        status = s;
                        done = true;
                        cv.notify_all();
                      });
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; }));
    EXPECT_TRUE(status.ok()) << status.error_message();
    std::vector<grpc::Slice> slices;
    std::string out;
    // Valid() is false when no response message arrived; the buffer is then not read and the
    // result stays empty.
    if (response_bytes.Valid() && response_bytes.Dump(&slices).ok()) {
      for (const auto& s : slices) out.append(reinterpret_cast<const char*>(s.begin()), s.size());
    }
    return out;
  };
  fixture::CreateNodeGroupRequest create;
  create.set_cluster("c1");
  EXPECT_EQ(call("CreateNodeGroup", create), list.items(0).SerializeAsString());
  // Equality must hold for all three items together with the seen_metadata entry, and so also for
  // the order of the fields.
  EXPECT_EQ(call("ListNodeGroups", fixture::ListNodeGroupsRequest()), list.SerializeAsString());
}

// Handlers that wait run on the door's workers, as many at once as callers
// send them, and the RPC library's threads stay free meanwhile: a call
// answered from caches, which runs on them, goes through.
TEST(GrpcDoorWorkers, WaitingHandlersLeaveTheLibrarysThreadsFree) {
  // More than one call per core, so a pool that stopped at its one thread per core would leave
  // some waiting: 8 cores give 20 calls. hardware_concurrency may return 0, which max raises to 1,
  // for 6 calls.
  const int waiting = 2 * static_cast<int>(std::max(1u, std::thread::hardware_concurrency())) + 4;
  std::mutex mu;
  std::condition_variable cv;
  int started = 0, finished = 0;
  bool release = false;
  CallPipeline pipeline{PipelineOptions{.authorizer = std::make_shared<FakeAuthorizer>()}};
  pipeline.Registry()
      .RegisterService("vorn.io.api.fixture.v1alpha1.NodeGroups")
      .Handle("Ping",
              [&](CallContext&, const fixture::Empty&, fixture::Empty&) {
                // Waiting on the condition variable gives up the mutex, so the next handler can
                // enter and be counted while this one is still blocked.
                std::unique_lock lock(mu);
                ++started;
                cv.notify_all();
                cv.wait(lock, [&] { return release; });
                return absl::OkStatus();
              })
      .Handle("SetNodeLabels",
              [](CallContext&, const fixture::SetNodeLabelsRequest&, fixture::Empty&) { return absl::OkStatus(); })
      .AnswersFromCaches("SetNodeLabels");
  pipeline.StartServing();
  auto server = RpcServer::Listen(pipeline, "127.0.0.1", 0);
  ASSERT_TRUE(server.ok()) << server.status();
  auto stub = fixture::NodeGroups::NewStub(
      grpc::CreateChannel("127.0.0.1:" + std::to_string((*server)->Port()), grpc::InsecureChannelCredentials()));

  // The asynchronous call uses the context and both messages until its callback has run, so they
  // are kept together, one set per call.
  struct Pending {
    grpc::ClientContext ctx;
    fixture::Empty request, response;
    grpc::Status status;
  };
  std::vector<std::unique_ptr<Pending>> calls;
  for (int i = 0; i < waiting; ++i) {
    // Each set is allocated separately, so its address stays the same when the vector grows, and
    // the reference captured by the callback below stays good.
    auto& call = *calls.emplace_back(std::make_unique<Pending>());
    call.ctx.AddMetadata("authorization", "Bearer nobody");
    // Longer than the 30 s wait for the handlers to start and the 10 s of the cached call, so the
    // pending calls do not expire during either.
    call.ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
    stub->async()->Ping(&call.ctx, &call.request, &call.response, [&mu, &cv, &finished, &call](grpc::Status s) {
      std::lock_guard lock(mu);
      call.status = std::move(s);
      ++finished;
      cv.notify_all();
    });
  }
  {
    std::unique_lock lock(mu);
    // Deliberately no ASSERT: returning here would leave the handlers blocked, and the door's
    // destructor waits for its workers. The test has to reach the release below whatever happens
    // before it.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return started == waiting; }))
        << started << " of " << waiting << " handlers started";
  }
  grpc::ClientContext ctx;
  ctx.AddMetadata("authorization", "Bearer nobody");
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  fixture::SetNodeLabelsRequest labels;
  fixture::Empty empty;
  // Sent while every Ping handler is still blocked. It can succeed within its 10 s only if some
  // library thread is free to read and run it.
  grpc::Status status = stub->SetNodeLabels(&ctx, labels, &empty);
  EXPECT_TRUE(status.ok()) << status.error_message();

  std::unique_lock lock(mu);
  // Set under the lock, so that no handler can check the flag and miss the notification in
  // between. One notify_all wakes them all, because each rechecks the same flag.
  release = true;
  cv.notify_all();
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return finished == waiting; }));
  // The lock is held again after the wait, and all callbacks have finished, so the statuses can be
  // read without a race.
  for (const auto& call : calls) EXPECT_TRUE(call->status.ok()) << call->status.error_message();
}

TEST(RpcServerTest, TakenPortFailsWithTheAddressAndCause) {
  // Hold a port the way another process would.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  // The port stays 0 from the initialization, so bind picks a free one and getsockname below reads
  // back which it was.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof(addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);

  // The pipeline is empty and not serving; that does not matter, as both attempts to listen fail
  // before any call could arrive.
  CallPipeline pipeline(PipelineOptions{});
  auto server = RpcServer::Listen(pipeline, "127.0.0.1", port);
  EXPECT_EQ(server.status().message(), "listening on port 127.0.0.1:" + std::to_string(port) +
                                           " falied: listen tcp 127.0.0.1:" + std::to_string(port) +
                                           ": bind: address already in use");
  // 70000 is above the largest port number, 65535. This is reported as an invalid port, not as a
  // failed bind, and the empty host leaves just ":70000" in the text.
  EXPECT_EQ(RpcServer::Listen(pipeline, "", 70000).status().message(),
            "listening on port :70000 falied: listen tcp: address 70000: invalid port");

  // The module ends the process.
  testsupport::Subprocess proc({testsupport::BuildPath("pkg/portune/grpcserver/grpc_server_fixture"),
                                std::to_string(port)});
  auto exit_status = proc.Wait();
  ASSERT_TRUE(exit_status.has_value());
  // The child process tries the port that fd still holds, which is why the socket is closed only
  // at the end of the test.
  EXPECT_EQ(*exit_status, 1);
  EXPECT_THAT(proc.Stderr(), HasSubstr("starting grpc server [:" + std::to_string(port) + "] ..."));
  // The module names no host, so the address is printed as ":" and the port; its attempt still
  // collides with the loopback socket held above.
  EXPECT_THAT(proc.Stderr(), HasSubstr("listening on port :" + std::to_string(port) + " falied: listen tcp :" +
                                       std::to_string(port) + ": bind: address already in use"));
  ::close(fd);
}

// An authorizer whose checks are still loading: its wait holds until stopped.
struct StillLoading final : FakeAuthorizer {
  // Nobody notifies this condition variable and its predicate is false for good, so only a stop
  // request ends the wait. The result is then the predicate's false, which tells the module not to
  // serve.
  bool WaitUntilReady(std::stop_token stop) override {
    // Set before blocking, so the test knows that the module has reached the wait and does not
    // check the port too early.
    waiting.store(true);
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    return cv.wait(lock, stop, [] { return false; });
  }
  std::atomic<bool> waiting = false;
};

// A caller that comes early finds no port rather than a refusal: the
// module listens only once its calls can be judged, and a stop ends the
// wait without serving.
TEST(RpcServerTest, TheModuleListensOnlyOnceCallsCanBeJudged) {
  // Held by the module's thread too, which a fault leaves serving.
  auto cfg = std::make_shared<domainobj::config::GRPCServerConfig>();
  cfg->port = testsupport::FreePort();
  auto authorizer = std::make_shared<StillLoading>();
  auto pipeline = std::make_shared<CallPipeline>(PipelineOptions{.authorizer = authorizer});
  std::stop_source stop;
  auto module = std::make_shared<GRPCServer>(*cfg, pipeline, nullptr, nullptr, stop.get_token());
  auto returned = std::make_shared<std::atomic<bool>>(false);
  // Start blocks until the stop, so it runs on its own thread. The lambda holds shares of the
  // configuration, the module and the flag, so all of them survive a detached thread.
  std::thread start([cfg, module, returned] {
    module->Start();
    returned->store(true);
  });
  // Polls for at most 2000 times 5 ms, about 10 s, and leaves as soon as the module is waiting.
  for (int i = 0; i < 2000 && !authorizer->waiting; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(authorizer->waiting);
  EXPECT_FALSE(pipeline->Serving());
  // A client's connection is refused at this stage although the port is bound, because a bound
  // socket accepts nothing until it listens.
  EXPECT_FALSE(ListensOnLoopback(static_cast<int>(cfg->port)));
  // Held meanwhile: no other socket takes the port.
  EXPECT_EQ(testsupport::BindErrorOnLoopback(static_cast<int>(cfg->port)), EADDRINUSE);
  stop.request_stop();
  for (int i = 0; i < 2000 && !*returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // A module that serves regardless never returns: it is left to the process.
  if (!*returned) {
    // Destroying a thread that is still joinable ends the whole program, and FAIL returns from the
    // test at once, so the thread is detached first.
    start.detach();
    FAIL() << "the module serves without its checks loaded";
  }
  // The flag says that Start has returned, so the join cannot block for long.
  start.join();
  // Checked again after the stop: the end of the wait must not be taken for readiness, so the
  // pipeline is still not serving and nothing listens.
  EXPECT_FALSE(pipeline->Serving());
  EXPECT_FALSE(ListensOnLoopback(static_cast<int>(cfg->port)));
}

}  // namespace
}  // namespace vorn::portune::grpcserver
