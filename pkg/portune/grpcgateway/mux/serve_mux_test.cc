/*
 * Sends HTTP requests through a ServeMux built on the fixture's Items service and checks both
 * ends: the request and metadata that reached the upstream, and the status, headers and body the
 * writer recorded. A request is matched first and then served, and the outcome is passed on even
 * when no route was found, because Serve also writes the routing errors. Most tests stand on an
 * upstream that records the last call; one stands on an upstream that answers with ready JSON
 * texts. Error bodies are compared byte for byte, so wording, quoting and key order are all held
 * fixed.
 */
#include "pkg/portune/grpcgateway/mux/serve_mux.h"

#include "pkg/portune/grpcgateway/mux/errors.h"
#include "pkg/portune/grpcgateway/mux/incoming_metadata.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "glog/logging.h"

#include "pkg/portune/grpcgateway/testdata/echo_upstream.h"
#include "pkg/portune/grpcgateway/testdata/gateway_fixture.pb.h"
#include "pkg/portune/grpcgateway/testdata/recording_writer.h"

namespace vorn::portune::grpcgateway::mux {
namespace {

using testing::EchoUpstream;
using testing::MakeRequest;
using testing::RecordingWriter;
using utils::httpserver::Header;

// gtest builds a new fixture for each test, so routes and the recorded last call never carry over
// between tests. Within one test they do: upstream_ keeps what the latest call left there.
class ServeMuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    upstream_ = std::make_shared<EchoUpstream>();
    mux_ = std::make_unique<ServeMux>(upstream_);
    // The service has no generated class to ask here, so its descriptor is found by name in the
    // file that declares the Item message. Registration has to come before the first Match, and
    // the ASSERT keeps a test body from running on a mux without routes.
    ASSERT_TRUE(mux_->RegisterService(*::vorn::io::test::gateway::v1::Item::descriptor()->file()->FindServiceByName("Items")).ok());
  }

  // Matches by method and path, through the overload that does not look at headers, so the form
  // post rules play no part in these tests. The "audit" key goes along with each request as one of
  // the gateway's own computed keys; HeaderRules relies on it to show that such a key replaces the
  // client's.
  RecordingWriter Do(const std::string& method, const std::string& target, const std::string& body = "",
                     std::vector<Header> headers = {}) {
    auto req = MakeRequest(method, target, body, std::move(headers));
    RouteMatch match;
    MatchOutcome outcome = mux_->Match(req.method, req.path, &match);
    RecordingWriter w;
    mux_->Serve(req, w, outcome, match, domainobj::keys::CallMetadata{{"audit", "vorn"}});
    return w;
  }

  std::shared_ptr<EchoUpstream> upstream_;
  std::unique_ptr<ServeMux> mux_;
};

// An empty `want` in a case that fails leaves the answer's body and Content-Type unchecked and
// only the status counts; in a 200 case `want` is compared even so. An empty `rpc` skips the check
// of the method called.
struct Case {
  std::string name;
  std::string method;
  std::string target;
  std::string body;
  int status;
  // For 200: the request the handler got; otherwise the answer's body.
  std::string want;
  std::string rpc = "";  // the method called, when it matters
};

constexpr const char* kBase = "/apis/test.vorn.io/v1";

TEST_F(ServeMuxTest, BindsPathQueryAndBody) {
  // A std::string, because two C string pointers cannot be joined with +.
  const std::string b = kBase;
  // Path integers take their base from the prefix: 0x1F is 16 + 15 = 31, 010 is octal 8, and 1_000
  // is 1000. Query integers are decimal only, so limit=0x10 is refused. 2147483648 is 2^31, one
  // more than an int32 holds. %ED%A0%80 is the encoding of a surrogate, which UTF-8 forbids
  // although the bytes have the shape of a three-byte character. In the expected text form,
  // \303\251 is octal for the bytes C3 A9. Expected requests list only the fields that were set.
  const std::vector<Case> cases = {
      {"literal and variable segments", "GET", b + "/clusters/c1/items/n1", "", 200, R"(cluster: "c1" name: "n1")",
       "/vorn.io.test.gateway.v1.Items/GetItem"},
      {"additional binding, hex path integer", "GET", b + "/workspaces/0x1F/clusters/c1/items/n1", "", 200,
       R"(cluster: "c1" name: "n1" workspaceId: 31)", "/vorn.io.test.gateway.v1.Items/GetItem"},
      {"octal path integer", "GET", b + "/workspaces/010/clusters/c1/items/n1", "", 200,
       R"(cluster: "c1" name: "n1" workspaceId: 8)"},
      {"underscored path integer", "GET", b + "/workspaces/1_000/clusters/c1/items/n1", "", 200,
       R"(cluster: "c1" name: "n1" workspaceId: 1000)"},
      {"path integer out of range", "GET", b + "/workspaces/2147483648/clusters/c1/items/n1", "", 400,
       R"({"code":3,"message":"type mismatch, parameter: workspaceId, error: strconv.ParseInt: parsing \"2147483648\": value out of range","details":[]})"},
      {"path integer not a number", "GET", b + "/workspaces/abc/clusters/c1/items/n1", "", 400,
       R"({"code":3,"message":"type mismatch, parameter: workspaceId, error: strconv.ParseInt: parsing \"abc\": invalid syntax","details":[]})"},
      {"query into nested, repeated, enum, bool and map fields", "GET",
       b + "/clusters/c1/items?page.pageSize=5&page.page=2&names=a&names=b&phase=RUNNING&deleted=true&labels[app]=web+1",
       "", 200,
       R"(cluster: "c1" page { page: 2 page_size: 5 } names: "a" names: "b" phase: RUNNING deleted: true labels { key: "app" value: "web 1" })"},
      {"query by proto name; enum by number", "GET", b + "/clusters/c1/items?page.page_size=7&phase=2", "", 200,
       R"(cluster: "c1" page { page_size: 7 } phase: STOPPED)"},
      {"query cannot override a path field; unknown keys ignored", "GET",
       b + "/clusters/c1/items?cluster=other&nosuch=1", "", 200, R"(cluster: "c1")"},
      {"query integers are decimal only", "GET", b + "/clusters/c1/items?limit=0x10", "", 400,
       R"({"code":3,"message":"parsing field \"limit\": strconv.ParseInt: parsing \"0x10\": invalid syntax","details":[]})"},
      {"unknown enum name", "GET", b + "/clusters/c1/items?phase=BOGUS", "", 400,
       R"({"code":3,"message":"parsing field \"phase\": \"BOGUS\" is not a valid value","details":[]})"},
      {"undeclared enum number", "GET", b + "/clusters/c1/items?phase=9", "", 400,
       R"({"code":3,"message":"parsing field \"phase\": \"9\" is not a valid value","details":[]})"},
      {"two values for a singular field", "GET", b + "/clusters/c1/items?limit=1&limit=2", "", 400,
       R"({"code":3,"message":"too many values for field \"limit\": 1, 2","details":[]})"},
      {"a dotted path through a list", "GET", b + "/clusters/c1/items?names.x=1", "", 400,
       R"({"code":3,"message":"invalid path: \"names\" is not a message","details":[]})"},
      {"bad escape in the query", "GET", b + "/clusters/c1/items?names=%zz", "", 400,
       R"({"code":3,"message":"invalid URL escape \"%zz\"","details":[]})"},
      {"semicolon in the query", "GET", b + "/clusters/c1/items?names=a;b", "", 400,
       R"({"code":3,"message":"invalid semicolon separator in query","details":[]})"},
      {"route binding every field ignores even a broken query", "GET",
       b + "/workspaces/5/clusters/c1/items/n1?x=%zz", "", 200, R"(cluster: "c1" name: "n1" workspaceId: 5)"},
      {"body * with the path overriding the body", "POST", b + "/clusters/c1/items",
       R"({"cluster":"body","name":"n","phase":"RUNNING","unknown":1})", 200, R"(cluster: "c1" name: "n" phase: RUNNING)"},
      {"empty body is no error", "POST", b + "/clusters/c1/items", "", 200, R"(cluster: "c1")"},
      {"malformed body", "POST", b + "/clusters/c1/items", R"({"name":)", 400, ""},
      {"body field, path into it, query beside it", "PUT", b + "/clusters/c1/items/n1?reason=r",
       R"({"name":"body","note":"x"})", 200, R"(cluster: "c1" item { name: "n1" note: "x" } reason: "r")"},
      {"custom verb", "POST", b + "/clusters/c1/items/n1:pause", "", 200, R"(cluster: "c1" name: "n1")",
       "/vorn.io.test.gateway.v1.Items/PauseItem"},
      {"literal segment wins over a variable", "GET", b + "/namespaces/ns/services/s1/json", "", 200,
       R"(namespace: "ns" name: "s1")", "/vorn.io.test.gateway.v1.Items/GetServiceJSON"},
      {"the variable route serves other kinds", "GET", b + "/namespaces/ns/deployments/d1/json", "", 200,
       R"(namespace: "ns" kind: "deployments" name: "d1")", "/vorn.io.test.gateway.v1.Items/GetObjectJSON"},
      {"path enum by name", "GET", b + "/phases/STOPPED", "", 200, "phase: STOPPED"},
      {"path enum by base-0 number", "GET", b + "/phases/0x1", "", 200, "phase: RUNNING"},
      {"path enum undeclared", "GET", b + "/phases/9", "", 400,
       R"({"code":3,"message":"type mismatch, parameter: phase, error: 9 is not valid","details":[]})"},
      {"encoded slash separates", "GET", b + "/clusters/c1%2Fitems/n1", "", 200,
       R"(cluster: "c1" name: "n1")", "/vorn.io.test.gateway.v1.Items/GetItem"},
      {"invalid UTF-8 in a path string", "GET", b + "/clusters/c%FF1/items/n1", "", 400,
       R"({"code":3,"message":"type mismatch, parameter: cluster, error: invalid UTF-8 in string field vorn.io.test.gateway.v1.GetItemRequest.cluster","details":[]})"},
      {"invalid UTF-8 in a nested path string", "PUT", b + "/clusters/c1/items/n%C3", "{}", 400,
       R"({"code":3,"message":"type mismatch, parameter: item.name, error: parsing field \"name\": invalid UTF-8 in string field vorn.io.test.gateway.v1.Item.name","details":[]})"},
      {"invalid UTF-8 in a query list", "GET", b + "/clusters/c1/items?names=a&names=%ED%A0%80", "", 400,
       R"({"code":3,"message":"parsing list \"names\": invalid UTF-8 in string field vorn.io.test.gateway.v1.ListItemsRequest.names","details":[]})"},
      {"invalid UTF-8 in a query map key", "GET", b + "/clusters/c1/items?labels[%FF]=x", "", 400,
       R"({"code":3,"message":"parsing map key \"labels\": invalid UTF-8 in string field vorn.io.test.gateway.v1.ListItemsRequest.LabelsEntry.key","details":[]})"},
      {"valid UTF-8 in a path string", "GET", b + "/clusters/caf%C3%A9/items/n1", "", 200,
       R"(cluster: "caf\303\251" name: "n1")"},
      {"no route", "GET", b + "/nothing/here", "", 404, R"({"code":5,"message":"Not Found","details":[]})"},
      {"a path only another method serves", "PATCH", b + "/clusters/c1/items/n1", "", 501,
       R"({"code":12,"message":"Method Not Allowed","details":[]})"},
      {"empty answer", "DELETE", b + "/clusters/c1/items/n1", "", 200, R"(cluster: "c1" name: "n1")"},
      {"status 7", "GET", b + "/fail/7", "", 403, R"({"code":7,"message":"failed","details":[]})"},
  };
  // The cases share one upstream and run in order; the trace names the case in a failure, since
  // the assertions below are the same for all of them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingWriter w = Do(c.method, c.target, c.body);
    EXPECT_EQ(w.Status(), c.status) << w.body();
    // The recorded request is read only after a 200. After a request that was refused before its
    // call, it would still be the one of an earlier case.
    if (c.status == 200) {
      EXPECT_EQ(upstream_->last_request(), c.want);
      if (!c.rpc.empty()) {
        EXPECT_EQ(upstream_->last_method(), c.rpc);
      }
    } else if (!c.want.empty()) {
      // Errors are JSON too, so the Content-Type is checked together with the body. The malformed
      // body case gives no text and thus holds only the status fixed, not the parser's wording.
      EXPECT_EQ(w.body(), c.want);
      EXPECT_EQ(w.GetHeader("Content-Type"), "application/json");
    }
  }
}

TEST_F(ServeMuxTest, WritesAnswers) {
  const std::string b = kBase;
  // %3C in the path decodes to "<", which must come back unescaped in the JSON. The expected body
  // also shows how unset fields are written: an enum by the name of its zero value, a map as {}, a
  // message as null, and the 64-bit size as the quoted string "0".
  RecordingWriter got = Do("GET", b + "/clusters/c1/items/n%3C1");
  EXPECT_EQ(got.Status(), 200);
  EXPECT_EQ(got.GetHeader("Content-Type"), "application/json");
  EXPECT_EQ(got.body(),
            R"({"cluster":"c1","name":"n<1","workspaceId":0,"phase":"PHASE_UNSPECIFIED","labels":{},"page":null,"size":"0","note":""})");

  RecordingWriter list = Do("GET", b + "/clusters/c1/items");
  // An empty list is written as [] and not left out, so a client can loop over it without testing
  // for the key.
  EXPECT_EQ(list.body(), R"({"items":[],"page":null})");

  // An answer type with nothing to write still gives a JSON object, not an empty body.
  RecordingWriter empty = Do("DELETE", b + "/clusters/c1/items/n1");
  EXPECT_EQ(empty.body(), "{}");

  RecordingWriter raw = Do("GET", b + "/clusters/c1/items/n1/download");
  EXPECT_EQ(raw.Status(), 200);
  EXPECT_EQ(raw.GetHeader("Content-Type"), "application/x-tar");
  // The length is given because the text holds a NUL, at which a plain C string would end: 3 bytes
  // "raw", 1 NUL, 5 "bytes" and 3 "<&>" make 12. The bytes go out unescaped and under the content
  // type the answer names, not as JSON.
  EXPECT_EQ(raw.body(), std::string("raw\0bytes<&>", 12));

  RecordingWriter unauth = Do("GET", b + "/fail/16");
  EXPECT_EQ(unauth.Status(), 401);
  // Code 16 becomes 401, and the status message is repeated in the WWW-Authenticate header as well
  // as in the body.
  EXPECT_EQ(unauth.GetHeader("WWW-Authenticate"), "failed");
  EXPECT_EQ(unauth.body(), R"({"code":16,"message":"failed","details":[]})");
}

// Keeps what is logged while it lives.
struct LoggedLines : google::LogSink {
  // Members are built before the constructor's body runs and destroyed after the destructor's
  // body, so `mu` and `lines` exist for as long as the sink is registered.
  LoggedLines() { google::AddLogSink(this); }
  ~LoggedLines() override { google::RemoveLogSink(this); }
  void send(google::LogSeverity, const char*, const char*, int, const struct ::tm*, const char* message,
            size_t length) override {
    // glog calls send on the thread that logs, so appends are guarded. The text is copied by
    // pointer and length, since glog promises neither a closing NUL nor that the buffer outlives
    // the call.
    std::lock_guard lock(mu);
    lines.emplace_back(message, length);
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

TEST_F(ServeMuxTest, HeaderRules) {
  const std::string b = kBase;
  // Registered before the request, or the lines about skipped headers would be missed.
  LoggedLines logged;
  RecordingWriter w = Do("GET", b + "/clusters/c1/items/n1", "",
                         {{"Authorization", "Bearer t1"},
                          {"Grpc-Metadata-Is-Admin", "true"},
                          {"grpc-metadata-workspaces-ids", "1,2"},
                          {"Grpc-Metadata-Authorization", "Bearer forged"},
                          {"Grpc-Metadata-Audit", "none"},
                          {"Grpc-Metadata-Trace-Id", "abc"},
                          {"Grpc-Metadata-Bad", "caf\xc3\xa9"},
                          {"Grpc-Metadata-Bad Key", "x"},
                          {"User-Agent", "curl/8"},
                          {"X-Forwarded-For", "10.0.0.9"}});
  ASSERT_EQ(w.Status(), 200) << w.body();
  const auto md = upstream_->last_metadata();
  // ElementsAre demands exactly these values, so a "Bearer forged" added beside the real
  // Authorization header would fail the test as surely as one that replaced it.
  EXPECT_THAT(md.Values("authorization"), ::testing::ElementsAre("Bearer t1"));
  // These two keys are dropped when a client sends them with the metadata prefix, and the mixed
  // and lower case spellings above show that the header's letter case makes no difference.
  EXPECT_FALSE(md.Has("is-admin"));
  EXPECT_FALSE(md.Has("workspaces-ids"));
  // The client sent "none"; the key that Do passes as its own replaces it and is not added to it.
  EXPECT_THAT(md.Values("audit"), ::testing::ElementsAre("vorn"));
  // An ordinary prefixed header passes with the prefix removed and its key in lower case.
  EXPECT_THAT(md.Values("trace-id"), ::testing::ElementsAre("abc"));
  // A value with bytes outside ASCII costs only its own header: the request is still served, and
  // the skip is logged.
  EXPECT_FALSE(md.Has("bad"));
  // User-Agent came without the metadata prefix and is passed on under a key of the gateway's own.
  EXPECT_THAT(md.Values("grpcgateway-user-agent"), ::testing::ElementsAre("curl/8"));
  // The list the client sent is kept, and one address is appended after a comma. x-real-ip carries
  // that appended address alone, so nothing the client wrote reaches it.
  EXPECT_THAT(md.Values("x-forwarded-for"), ::testing::ElementsAre("10.0.0.9, 127.0.0.1"));
  EXPECT_THAT(md.Values("x-real-ip"), ::testing::ElementsAre("127.0.0.1"));

  EXPECT_FALSE(md.Has("bad key"));
  EXPECT_THAT(logged.lines, ::testing::Contains(R"(HTTP header name "Bad Key" is not valid as gRPC metadata key; skipping)"));
  EXPECT_THAT(logged.lines,
              ::testing::Contains(R"(Value of HTTP header "Bad" contains non-ASCII value (not valid as gRPC metadata): skipping)"));

  // Authorization passes whatever its value: the token check judges it.
  ASSERT_EQ(Do("GET", b + "/clusters/c1/items/n1", "", {{"Authorization", "Bearer caf\xc3\xa9"}}).Status(), 200);
  EXPECT_THAT(upstream_->last_metadata().Values("authorization"), ::testing::ElementsAre("Bearer caf\xc3\xa9"));

  // Unlike a bad metadata header, which is skipped, a timeout that does not parse refuses the
  // whole request: "x" is no time unit.
  RecordingWriter bad = Do("GET", b + "/clusters/c1/items/n1", "", {{"Grpc-Timeout", "5x"}});
  EXPECT_EQ(bad.Status(), 400);
  EXPECT_EQ(bad.body(), R"({"code":3,"message":"invalid grpc-timeout: 5x","details":[]})");
}

// The RPC codes run from 0 to 16, so 42 has no HTTP status of its own and falls to the default.
TEST(HTTPStatusTest, UndefinedCodeIs500) { EXPECT_EQ(HTTPStatusFromCode(42), 500); }

// The message is escaped for quote, backslash and control bytes only; other
// bytes, invalid UTF-8 and HTML characters included, go out as they came.
TEST(StatusBodyTest, EscapesTheMessage) {
  struct Case {
    std::string message;
    std::string body;
  };
  const Case cases[] = {
      {"Not Found", R"({"code":5,"message":"Not Found","details":[]})"},
      {"a\"b\\c", R"({"code":5,"message":"a\"b\\c","details":[]})"},
      {"\b\f\n\r\t", R"({"code":5,"message":"\b\f\n\r\t","details":[]})"},
      {std::string("\x00\x01\x1f", 3), R"({"code":5,"message":"\u0000\u0001\u001f","details":[]})"},
      {"<a>&\x7f", "{\"code\":5,\"message\":\"<a>&\x7f\",\"details\":[]}"},
      {"caf\xc3\xa9 \xe2\x80\xa8", "{\"code\":5,\"message\":\"caf\xc3\xa9 \xe2\x80\xa8\",\"details\":[]}"},
      {"bad \xff\xc3 end\xe2\x80", "{\"code\":5,\"message\":\"bad \xff\xc3 end\xe2\x80\",\"details\":[]}"},
  };
  for (const auto& c : cases) EXPECT_EQ(StatusBody(5, c.message), c.body) << c.message;
}

// Answers with texts it already holds, where the door takes them.
class TextUpstream final : public Upstream {
 public:
  absl::Status Invoke(const Route&, domainobj::keys::CallContext& ctx, const google::protobuf::Message&,
                      google::protobuf::Message& response, grpcserver::interceptor::RestHandOff&) override {
    namespace gw = ::vorn::io::test::gateway::v1;
    // Text is taken only for the very message the caller will write. The error turns a missing or
    // mismatched slot into a failed status, so the test cannot pass by way of the ordinary JSON
    // writing.
    if (ctx.answer == nullptr || ctx.answer->response != &response) return absl::InternalError("no text taken");
    if (auto* list = dynamic_cast<gw::ListItemsResponse*>(&response)) {
      // The list answer is split: the page is set in the message, while the items exist only as
      // texts, one for each element, with `items_field` naming the list they stand for.
      list->mutable_page()->set_page(2);
      ctx.answer->items_field = gw::ListItemsResponse::descriptor()->FindFieldByName("items");
      ctx.answer->items = {R"({"first":1})", R"({"second":2})"};
      return absl::OkStatus();
    }
    // For other methods the text is the entire body, and the message stays empty.
    ctx.answer->whole = R"({"kept":"text"})";
    return absl::OkStatus();
  }
};

TEST(ServeMuxTextTest, AHandlersTextIsWrittenAsItsAnswer) {
  // A mux of its own, since the fixture's is bound to the echoing upstream.
  ServeMux mux(std::make_shared<TextUpstream>());
  ASSERT_TRUE(mux.RegisterService(*::vorn::io::test::gateway::v1::Item::descriptor()->file()->FindServiceByName("Items")).ok());
  auto serve = [&](const std::string& target) {
    auto req = MakeRequest("GET", target, "", {});
    RouteMatch match;
    MatchOutcome outcome = mux.Match(req.method, req.path, &match);
    RecordingWriter w;
    mux.Serve(req, w, outcome, match, {});
    return w;
  };
  const std::string b = kBase;
  RecordingWriter get = serve(b + "/clusters/c1/items/n1");
  EXPECT_EQ(get.Status(), 200);
  EXPECT_EQ(get.GetHeader("Content-Type"), "application/json");
  // The response message was never filled, so this body can only be the handler's text.
  EXPECT_EQ(get.body(), R"({"kept":"text"})");
  RecordingWriter list = serve(b + "/clusters/c1/items");
  EXPECT_EQ(list.Status(), 200);
  EXPECT_EQ(list.GetHeader("Content-Type"), "application/json");
  // Both sources meet in one object: the items are the texts unchanged, the page is written from
  // the message, with its unset pageSize as 0.
  EXPECT_EQ(list.body(), R"({"items":[{"first":1},{"second":2}],"page":{"page":2,"pageSize":0}})");
}

}  // namespace
}  // namespace vorn::portune::grpcgateway::mux
