/*
 * Runs the typed, grouped and dynamic clients against a sandbox API server and compares both what
 * they send and what they return with the Kubernetes conventions. The ClientTest fixture starts
 * the server and fills a config from which the tests build their clients; the server's request log
 * then shows the paths, queries, headers and bodies. The limiter tests put a fake clock in the
 * config and wait until a call sleeps on it before they advance it. The ConfigTest cases read
 * kubeconfig and service account files from a directory of their own, and one of them starts a TLS
 * server.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <stop_token>
#include <thread>

#include <boost/asio/ssl.hpp>

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "pkg/kubeclient/client/clientset.h"
#include "pkg/kubeclient/client/dynamic_client.h"
#include "pkg/kubeclient/client/test_widget.h"
#include "re2/re2.h"
#include "sandbox/kube/api_server.h"
#include "test/support/bounded_wait.h"
#include "test/support/silent_peer.h"

namespace vorn::kubeclient::inline client {
namespace {

using testing::MakeWidget;
using testing::Widget;
namespace sb = sandbox::kube;

// gtest builds a new fixture for each test, so stored objects, injected faults and the request log
// do not carry over from one test to the next.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = sb::ApiServer::Start({});
    // A fatal failure in SetUp keeps gtest from running the test body, so the tests can use
    // server_ without a null check.
    ASSERT_TRUE(s.ok()) << s.status();
    server_ = std::move(*s);
    // The server learns the resource from the traits of Widget, while WidgetRest spells out the
    // group and version. The two have to agree, or the requests go to a path that was not
    // registered.
    server_->RegisterEverywhere(sb::ResourceType::FromInfo(ResourceTraits<Widget>::kInfo));
    config_.host = server_->URL();
    config_.bearer_token = "t0ken";
  }

  // Takes the config by value, so that a test can pass a changed copy. The checks are EXPECT
  // because gtest's ASSERT returns without a value and does not compile in a function that has to
  // return one.
  std::shared_ptr<RESTClient> WidgetRest(Config c) {
    auto http = HttpClient::Create(c);
    EXPECT_TRUE(http.ok());
    auto rest = NewGroupRESTClient(c, "test.vorn.io", "v1beta1", *http);
    EXPECT_TRUE(rest.ok()) << rest.status();
    return *rest;
  }
  TypedClient<Widget> Widgets() { return TypedClient<Widget>(WidgetRest(config_)); }

  // The last request the server saw.
  sb::RequestRecord Last() {
    auto log = server_->Requests();
    EXPECT_FALSE(log.empty());
    // back() on an empty log would be undefined. The failed EXPECT has marked the test by then,
    // and the caller goes on with an empty record.
    return log.empty() ? sb::RequestRecord{} : log.back();
  }

  std::unique_ptr<sb::ApiServer> server_;
  Config config_;
};

TEST_F(ClientTest, RequestsHaveThePathsQueriesBodiesAndHeadersOfTheConventions) {
  auto widgets = Widgets();
  Context ctx;
  Widget w = MakeWidget("w1");
  ASSERT_TRUE(widgets.Create(ctx, w).ok());
  auto create = Last();
  EXPECT_EQ(create.method, "POST");
  EXPECT_EQ(create.path, "/apis/test.vorn.io/v1beta1/widgets");
  EXPECT_EQ(create.query, "");
  EXPECT_EQ(create.Header("Content-Type"), "application/json");
  EXPECT_EQ(create.Header("Accept"), "application/json, */*");
  EXPECT_EQ(create.Header("Authorization"), "Bearer t0ken");
  EXPECT_TRUE(RE2::FullMatch(create.Header("User-Agent"), R"([^/]+/v[0-9.]+ \(linux/[a-z0-9]+\) kubernetes/\w+)"))
      << create.Header("User-Agent");
  auto body = *ParseJson(create.body);
  // MakeWidget left the type metadata empty, so these two fields were filled in by the client on
  // the way out.
  EXPECT_EQ(body["apiVersion"], "test.vorn.io/v1beta1");
  EXPECT_EQ(body["kind"], "Widget");
  // The caller's record keeps its own (empty) type metadata.
  EXPECT_TRUE(w.type_meta.kind.empty());
  EXPECT_TRUE(w.type_meta.api_version.empty());

  // The calls capture locals of this test by reference and must run inside it. The query is
  // compared as sent, escaped and in order: the selector a=b is expected as a%3Db.
  struct Case {
    std::string what;
    std::function<absl::Status()> call;
    std::string method, path, query;
  };
  auto stored = *widgets.Get(ctx, "w1");
  // The cases run in this order against one server and lean on each other. Delete comes last and
  // has to find w1, so the cases before it must leave w1 in place, the selector of the collection
  // delete included.
  std::vector<Case> cases = {
      {"get", [&] { return widgets.Get(ctx, "w1").status(); }, "GET", "/apis/test.vorn.io/v1beta1/widgets/w1", ""},
      {"list", [&] { return widgets.List(ctx).status(); }, "GET", "/apis/test.vorn.io/v1beta1/widgets", ""},
      {"list with timeout",
       [&] {
         ListOptions o;
         // One option gives two parameters: 30 is sent as timeoutSeconds=30 and also as
         // timeout=30s.
         o.timeout_seconds = 30;
         return widgets.List(ctx, o).status();
       },
       "GET", "/apis/test.vorn.io/v1beta1/widgets", "timeout=30s&timeoutSeconds=30"},
      {"update", [&] { return widgets.Update(ctx, stored).status(); }, "PUT", "/apis/test.vorn.io/v1beta1/widgets/w1", ""},
      {"update status", [&] { return widgets.UpdateStatus(ctx, stored).status(); }, "PUT",
       "/apis/test.vorn.io/v1beta1/widgets/w1/status", ""},
      {"patch status",
       [&] { return widgets.Patch(ctx, "w1", kMergePatchType, R"({"status":{"phase":"Up"}})", {}, {"status"}).status(); },
       "PATCH", "/apis/test.vorn.io/v1beta1/widgets/w1/status", ""},
      {"delete collection",
       [&] {
         ListOptions o;
         o.label_selector = "a=b";
         return widgets.DeleteCollection(ctx, {}, o);
       },
       "DELETE", "/apis/test.vorn.io/v1beta1/widgets", "labelSelector=a%3Db"},
      {"create options",
       [&] {
         CreateOptions o;
         o.dry_run = {"All"};
         o.field_manager = "stewel";
         return widgets.Create(ctx, MakeWidget("w2"), o).status();
       },
       "POST", "/apis/test.vorn.io/v1beta1/widgets", "dryRun=All&fieldManager=stewel"},
      {"delete", [&] { return widgets.Delete(ctx, "w1"); }, "DELETE", "/apis/test.vorn.io/v1beta1/widgets/w1", ""},
  };
  for (const auto& c : cases) {
    // With the log emptied, a call that sends nothing makes Last fail instead of handing back the
    // record of the case before.
    server_->ClearRequests();
    auto st = c.call();
    EXPECT_TRUE(st.ok()) << c.what << ": " << st;
    auto r = Last();
    EXPECT_EQ(r.method, c.method) << c.what;
    EXPECT_EQ(r.path, c.path) << c.what;
    EXPECT_EQ(r.query, c.query) << c.what;
    if (c.method == "PATCH") {
      EXPECT_EQ(r.Header("Content-Type"), "application/merge-patch+json");
      EXPECT_EQ(r.body, R"({"status":{"phase":"Up"}})");
    }
  }
  // The loop clears the log before a call and not after it, so the delete of the last case is
  // still there. A case added after it would break these checks. The body is sent although no
  // delete options were given.
  auto del = Last();
  EXPECT_EQ(del.body, R"({"kind":"DeleteOptions","apiVersion":"test.vorn.io/v1beta1"})");
  EXPECT_EQ(del.Header("Content-Type"), "application/json");

  auto watch = widgets.Watch(ctx);
  ASSERT_TRUE(watch.ok()) << watch.status();
  // The log is read without a wait because Watch returns with the server's answer in hand, so the
  // request has arrived by then.
  EXPECT_EQ(Last().query, "watch=true");
  (*watch)->Stop();
}

TEST_F(ClientTest, NamespacedPathsUseTheClientsNamespace) {
  auto cs = Clientset::NewForConfig(config_);
  ASSERT_TRUE(cs.ok());
  ConfigMap cm;
  cm.metadata.name = "x";
  cm.metadata.namespace_ = "b";  // the client's namespace wins
  // The record says b and the path says a. The client sends the request all the same, as the path
  // in the log shows, and the refusal comes from the server.
  ASSERT_FALSE((*cs)->CoreV1().ConfigMaps("a").Create({}, cm).ok());
  EXPECT_EQ(Last().path, "/api/v1/namespaces/a/configmaps");
  cm.metadata.namespace_ = "a";
  auto made = (*cs)->CoreV1().ConfigMaps("a").Create({}, cm);
  ASSERT_TRUE(made.ok()) << made.status();
  // Only the namespace of the record just stored is changed, so the mismatch is what makes the
  // update fail.
  made->metadata.namespace_ = "b";
  ASSERT_FALSE((*cs)->CoreV1().ConfigMaps("a").Update({}, *made).ok());
  EXPECT_EQ(Last().path, "/api/v1/namespaces/a/configmaps/x");
  // An empty namespace lists across all namespaces, and the path drops its namespaces segment.
  auto all = (*cs)->CoreV1().ConfigMaps("").List({});
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(Last().path, "/api/v1/configmaps");
  // One item, not two: the refused create stored nothing.
  EXPECT_EQ(all->items.size(), 1u);
  // This kind belongs to no namespace, so its accessor takes none. Its group is a named one and
  // goes under /apis, where the core group has /api.
  ASSERT_TRUE((*cs)->AdmissionregistrationV1().ValidatingWebhookConfigurations().List({}).ok());
  EXPECT_EQ(Last().path, "/apis/admissionregistration.k8s.io/v1/validatingwebhookconfigurations");
}

TEST_F(ClientTest, BadNamesAreRefusedBeforeAnythingIsSent) {
  auto widgets = Widgets();
  struct Case {
    std::string name, error;
  };
  // The last name breaks two rules and gets both in one message. They come in the order of the
  // checks, '/' before '%', although the name has them the other way round.
  for (const auto& c : std::vector<Case>{{"", "resource name may not be empty"},
                                         {"a/b", "invalid resource name \"a/b\": [may not contain '/']"},
                                         {"..", "invalid resource name \"..\": [may not be '..']"},
                                         {"a%/", "invalid resource name \"a%/\": [may not contain '/' may not contain '%']"}}) {
    auto r = widgets.Get({}, c.name);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().message(), c.error);
  }
  // A single look at the log after the loop covers all four names, since nothing else in this test
  // sends a request.
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(ClientTest, RefusedRequestsGiveStatusErrorsWithTheirCode) {
  auto widgets = Widgets();
  auto missing = widgets.Get({}, "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(ApiCode(missing.status()), 404);
  EXPECT_TRUE(IsApiNotFound(missing.status()));
  EXPECT_EQ(missing.status().message(), "widgets.test.vorn.io \"nope\" not found");
  ASSERT_TRUE(widgets.Create({}, MakeWidget("w")).ok());
  // The same name a second time is a conflict, told apart from other conflicts by the reason as
  // well as by the code 409.
  auto again = widgets.Create({}, MakeWidget("w"));
  EXPECT_EQ(ApiCode(again.status()), 409);
  EXPECT_TRUE(IsApiAlreadyExists(again.status()));
  EXPECT_EQ(ApiCode(widgets.Delete({}, "nope")), 404);

  // A reply that is no Status record.
  server_->InjectFault({.status = 503, .raw_body = "overloaded"});
  auto plain = widgets.Get({}, "w");
  // The body is plain text, so the code comes from the HTTP status and the message is made from
  // the code, the verb and the resource. For 503 the text of the body is left out; for the 500
  // below it is quoted.
  EXPECT_EQ(ApiCode(plain.status()), 503);
  EXPECT_EQ(plain.status().message(), "the server is currently unable to handle the request (get widgets.test.vorn.io w)");
  server_->InjectFault({.status = 500, .raw_body = "boom"});
  // A list reads as "get" here, and no object name follows the resource.
  EXPECT_EQ(widgets.List({}).status().message(),
            "an error on the server (\"boom\") has prevented the request from succeeding (get widgets.test.vorn.io)");
  // A success reply without a body, where a record was expected.
  server_->InjectFault({.status = 200, .raw_body = ""});
  Config unreachable = config_;
  // Nothing is expected to listen on port 1 of the loopback address, so the call fails without an
  // HTTP reply. There is no status code to report, and ApiCode gives 0.
  unreachable.host = "http://127.0.0.1:1";
  auto down = TypedClient<Widget>(WidgetRest(unreachable)).Get({}, "w");
  EXPECT_FALSE(down.ok());
  EXPECT_EQ(ApiCode(down.status()), 0);
}

// A call that the caller's deadline or leaving ends reads as the peers'
// clients write it; the request's own time limit keeps the library's words
// after that.
TEST(HttpClientEndsTest, ACallOurSideEndedReadsAsThePeersClientsWriteIt) {
  // This peer takes the connection and never replies, so a call to it ends only through a limit or
  // a cancellation on our side.
  testsupport::SilentPeer peer;
  ASSERT_TRUE(peer.ok());
  const std::string url = "http://" + peer.Address() + "/api/v1/nodes";
  auto http = HttpClient::Create(Config{.host = url});
  ASSERT_TRUE(http.ok()) << http.status();
  HttpRequest req{.method = "GET", .url = url};

  // The request has no timeout of its own yet, so the caller's deadline is what ends the call. The
  // whole status is compared, code and text.
  auto deadline = (*http)->Do(Context::WithTimeout(std::chrono::milliseconds(300)), req);
  EXPECT_EQ(deadline.status(), absl::DeadlineExceededError("Get \"" + url + "\": context deadline exceeded"));

  // Now the other way round: the background context sets no deadline, and the request's own limit
  // ends the call with the same status code.
  req.timeout = std::chrono::milliseconds(300);
  auto own_limit = (*http)->Do(Context::Background(), req);
  EXPECT_EQ(own_limit.status().code(), absl::StatusCode::kDeadlineExceeded);
  // Only the start is compared, as the library's own words run on from there.
  EXPECT_TRUE(absl::StartsWith(own_limit.status().message(),
                               "Get \"" + url + "\": context deadline exceeded (Operation timed out"))
      << own_limit.status();

  // The caller leaves once its connection is in.
  testsupport::SilentPeer quiet;
  // A second peer is needed because the first has already had callers, and WaitForCaller has to
  // mean the call made below.
  ASSERT_TRUE(quiet.ok());
  const std::string quiet_url = "http://" + quiet.Address() + "/api/v1/nodes";
  std::stop_source leave;
  // The stop is asked for once the connection is in, so the test cancels a request under way and
  // not one that never began.
  std::thread leaver([&] {
    quiet.WaitForCaller();
    leave.request_stop();
  });
  auto left = (*http)->Do(Context{.cancel = leave.get_token()}, HttpRequest{.method = "GET", .url = quiet_url});
  // Joined before any check that could leave the test: the thread uses quiet and leave by
  // reference, and destroying a std::thread that is still joinable ends the program.
  leaver.join();
  EXPECT_EQ(left.status(), absl::CancelledError("Get \"" + quiet_url + "\": context canceled"));
}

TEST_F(ClientTest, ClientSetRateLimiterRules) {
  Config c = config_;
  c.qps = 5;
  // A positive rate with room for no request at all is refused when the clientset is built.
  c.burst = 0;
  auto bad = Clientset::NewForConfig(c);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.status().message(),
            "burst is required to be greater than 0 when RateLimiter is not set and QPS is set to greater than 0");
  // The caller's config is left as it was, with no default agent written into it.
  EXPECT_TRUE(c.user_agent.empty());
  c.qps = 10;
  c.burst = 20;
  auto shared = Clientset::NewForConfig(c);
  ASSERT_TRUE(shared.ok());
  // With a rate set, the group clients hold the same limiter, so 10 per second is the budget of
  // the whole clientset.
  EXPECT_EQ((*shared)->CoreV1().RESTClient()->rate_limiter(), (*shared)->AdmissionregistrationV1().RESTClient()->rate_limiter());
  c.qps = 0;
  c.burst = 0;
  auto own = Clientset::NewForConfig(c);
  ASSERT_TRUE(own.ok());
  // With rate and burst at zero, each of the two group clients has a default limiter of its own.
  EXPECT_NE((*own)->CoreV1().RESTClient()->rate_limiter(), (*own)->AdmissionregistrationV1().RESTClient()->rate_limiter());
  // A negative rate turns limiting off: there is no limiter object at all.
  c.qps = -1;
  auto none = Clientset::NewForConfig(c);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ((*none)->CoreV1().RESTClient()->rate_limiter(), nullptr);
}

TEST_F(ClientTest, DefaultLimiterAllowsFivePerSecondWithBurstsOfTen) {
  auto clock = std::make_shared<FakeClock>();
  Config c = config_;
  // The limiter takes its time from this clock, so a waiting call goes on only when the test
  // advances it.
  c.clock = clock;
  auto cs = Clientset::NewForConfig(c);
  ASSERT_TRUE(cs.ok());
  auto cms = (*cs)->CoreV1().ConfigMaps("default");
  std::atomic<int> done{0};
  // Stopped when the test leaves, however it leaves.
  std::jthread caller([&](const std::stop_token& leave) {
    // The token is checked here and also handed to List. If an ASSERT leaves the test early, the
    // destructor of the jthread asks for a stop and joins, and a call asleep in the limiter has to
    // wake for that join to end.
    for (int i = 0; i < 20 && !leave.stop_requested(); ++i) {
      (void)cms.List(Context{.cancel = leave});
      ++done;
    }
  });
  // The first ten go at once; then one every 200 ms of the clock.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return clock->Sleepers() == 1; }));
  // The one sleeper is the eleventh call, so the ten before it have returned and been counted.
  EXPECT_EQ(done.load(), 10);
  // Another group-version has its own bucket.
  EXPECT_TRUE((*cs)->AdmissionregistrationV1().ValidatingWebhookConfigurations().List({}).ok());
  for (int step = 1; step <= 10; ++step) {
    // Both conditions are needed before the clock moves. The count shows that the last call is
    // back, the sleeper that the next one already waits; time advanced before it sleeps would not
    // count as part of its wait.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return done.load() == 10 + step - 1 && clock->Sleepers() == 1; })) << step;
    // Five per second is one slot every 200 ms, so the test stops 1 ms short of it, expects no new
    // call, and then takes the last step.
    clock->Advance(std::chrono::milliseconds(199));
    EXPECT_EQ(done.load(), 10 + step - 1);
    clock->Advance(std::chrono::milliseconds(1));
    // Waiting for "at least" and then checking for equality makes a second call let through show
    // up as a wrong count.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return done.load() >= 10 + step; })) << step;
    EXPECT_EQ(done.load(), 10 + step) << "after " << step * 200 << " ms";
  }
  caller.join();
  EXPECT_EQ(done.load(), 20);
  // 20 requests in 2 s of the clock: 10 at once, then 5 per second.
  EXPECT_EQ(server_->Requests().size(), 21u);
}

// The wait for a token counts in the caller's deadline: a wait that would
// end past it is refused at once and sends nothing. The request's own time
// limit starts once the token is taken. A caller who leaves while it waits
// is told so.
TEST_F(ClientTest, LimiterWaitIsBoundByTheCallersDeadline) {
  auto clock = std::make_shared<FakeClock>();
  Config c = config_;
  c.clock = clock;
  c.qps = 5;
  // A burst of one means that the first list below empties the bucket and the next call has to
  // wait.
  c.burst = 1;
  auto rest = WidgetRest(c);
  Config limited = c;
  limited.timeout = std::chrono::milliseconds(100);
  // Both clients draw on one limiter, so a token taken through either is gone for the other.
  limited.rate_limiter = rest->rate_limiter();
  TypedClient<Widget> widgets(rest), limited_widgets(WidgetRest(limited));
  ASSERT_TRUE(widgets.List({}).ok());
  // Later counts are relative to this one, which leaves out the list that emptied the bucket.
  const size_t sent = server_->Requests().size();
  // The next token comes 200 ms later on the clock.
  const absl::Status refused = absl::DeadlineExceededError(
      "client rate limiter Wait returned an error: rate: Wait(n=1) would exceed context deadline");
  // The deadline is 100 ms away and the token 200 ms, so the limiter can refuse without sleeping.
  // The refused call takes no slot: the next one still gets its token after a single step of 200
  // ms.
  EXPECT_EQ(widgets.List(Context::WithTimeout(std::chrono::milliseconds(100))).status(), refused);
  EXPECT_EQ(server_->Requests().size(), sent);
  // A request limit shorter than the wait waits for the token all the same.
  using List = std::function<absl::Status(const std::stop_token&)>;
  // The 100 ms limit comes once from the client's config and once from the single request; both
  // have to leave the wait for the token alone.
  for (const List& list : std::vector<List>{
           [&](const std::stop_token& leave) { return limited_widgets.List(Context{.cancel = leave}).status(); },
           [&](const std::stop_token& leave) {
             return rest->Do(Context{.cancel = leave},
                             RestRequest{.resource = "widgets", .timeout = std::chrono::milliseconds(100)})
                 .status();
           }}) {
    testsupport::StoppableCall<absl::Status> waiting(list);
    // The clock must not move before the call sleeps on it. The 20 seconds only bound how long a
    // broken run can hang.
    ASSERT_TRUE(clock->WaitForSleepers(1, std::chrono::seconds(20)));
    clock->Advance(std::chrono::milliseconds(200));
    const auto waited = waiting.Result();
    ASSERT_TRUE(waited) << "the wait for the token did not end";
    EXPECT_TRUE(waited->ok()) << *waited;
  }
  // The two calls of the loop were sent; the refused one added nothing.
  EXPECT_EQ(server_->Requests().size(), sent + 2);

  testsupport::StoppableCall<absl::Status> left(
      [&](const std::stop_token& leave) { return widgets.List(Context{.cancel = leave}).status(); });
  ASSERT_TRUE(clock->WaitForSleepers(1, std::chrono::seconds(20)));
  // Stopped while it sleeps in the limiter, with the clock standing still, so the call can end
  // only through its stop token.
  left.Stop();
  EXPECT_EQ(left.Result(), absl::CancelledError("client rate limiter Wait returned an error: context canceled"));
  // Its place is free again, and a deadline past the slot waits for it.
  testsupport::StoppableCall<absl::Status> waits([&](const std::stop_token& leave) {
    return widgets.List(Context{.cancel = leave, .deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60)})
        .status();
  });
  ASSERT_TRUE(clock->WaitForSleepers(1, std::chrono::seconds(20)));
  // One step is enough only because the call that left gave its slot back. Had it kept the slot,
  // this call would have to wait 400 ms.
  clock->Advance(std::chrono::milliseconds(200));
  const auto waited = waits.Result();
  ASSERT_TRUE(waited) << "the wait for the freed slot did not end";
  EXPECT_TRUE(waited->ok()) << *waited;
  // Only one request more than before: the call that left while waiting never reached the server.
  EXPECT_EQ(server_->Requests().size(), sent + 3);
}

TEST_F(ClientTest, WatchStreamsEventsAndStopsOnRequest) {
  auto widgets = Widgets();
  // Opened before the first change, so that all three events arrive on this stream in the order of
  // the calls.
  auto w = widgets.Watch({});
  ASSERT_TRUE(w.ok());
  ASSERT_TRUE(widgets.Create({}, MakeWidget("a")).ok());
  ASSERT_TRUE(widgets.Patch({}, "a", kMergePatchType, R"({"spec":{"size":"l"}})").ok());
  ASSERT_TRUE(widgets.Delete({}, "a").ok());
  std::vector<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    // Blocks until an event comes and gives an empty result once the stream has ended.
    auto ev = (*w)->Next();
    ASSERT_TRUE(ev);
    seen.push_back(ev->type + ":" + ev->object.metadata.name + ":" + ev->object.size);
  }
  // The deleted event carries the object as it last was, with the patched size l and not the s it
  // was created with.
  EXPECT_EQ(seen, (std::vector<std::string>{"ADDED:a:s", "MODIFIED:a:l", "DELETED:a:l"}));
  // The short sleep gives the main thread time to block in Next, so that Stop has to wake a
  // waiting reader.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (*w)->Stop();
  });
  auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE((*w)->Next());
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
  stopper.join();
  // An end that was asked for is no error, so a caller can tell it from a stream that failed.
  EXPECT_TRUE((*w)->EndStatus().ok());
}

TEST_F(ClientTest, WatchRefusedWithAStatusGivesTheStatusError) {
  // With a message instead of a raw body, the server's words come back as they are, and Watch
  // itself fails rather than the first Next.
  server_->InjectFault({.status = 403, .message = "forbidden here"});
  auto w = Widgets().Watch({});
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(ApiCode(w.status()), 403);
  EXPECT_EQ(w.status().message(), "forbidden here");
}

TEST_F(ClientTest, DynamicClientUsesTheObjectsOwnTypeMeta) {
  auto d = DynamicClient::NewForConfig(config_);
  ASSERT_TRUE(d.ok());
  auto res = (*d)->Resource({"test.vorn.io", "v1beta1", "widgets"});
  ASSERT_TRUE(res.ok());
  // The dynamic client knows no record type to take the kind from, so the object has to bring its
  // own apiVersion and kind.
  Json obj = *ParseJson(R"({"apiVersion":"test.vorn.io/v1beta1","kind":"Widget","metadata":{"name":"dyn"},"spec":{"size":"m"}})");
  ASSERT_TRUE(res->Create({}, obj, {}).ok());
  // Read back through the typed client, which shows that both clients address the same stored
  // object.
  auto got = Widgets().Get({}, "dyn");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->size, "m");
  // An empty group means the core group, hence /api/v1 in the path below.
  auto cms = (*d)->Resource({"", "v1", "configmaps"}, "ns");
  ASSERT_TRUE(cms.ok());
  ASSERT_TRUE(cms->List({}, {}).ok());
  EXPECT_EQ(Last().path, "/api/v1/namespaces/ns/configmaps");
  EXPECT_EQ(GroupVersionResource({"ombrix.io", "v1alpha2", "workspaces"}).String(), "ombrix.io/v1alpha2, Resource=workspaces");
}

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test processes that run at the same time out of each
    // other's files.
    dir_ = std::filesystem::temp_directory_path() / ("kubecfg-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& text) {
    auto p = dir_ / name;
    // The stream is a temporary and closes at the end of this statement, so the text is on disk
    // before the path is returned.
    std::ofstream(p) << text;
    return p.string();
  }
  std::filesystem::path dir_;
};

TEST_F(ConfigTest, KubeconfigGivesServerCredentialsAndTlsMaterial) {
  Write("client.crt", "CERT");
  Write("client.key", "KEY");
  std::string path = Write("config", absl::StrCat(R"(apiVersion: v1
kind: Config
current-context: b
clusters:
- name: ca
  cluster: {server: "https://a:6443"}
- name: cb
  cluster:
    server: https://b:6443
    certificate-authority-data: )", absl::Base64Escape("PEM CA"), R"(
contexts:
- {name: a, context: {cluster: ca, user: ua}}
- {name: b, context: {cluster: cb, user: ub}}
users:
- {name: ua, user: {token: ta}}
- name: ub
  user: {client-certificate: client.crt, client-key: client.key, token: tb}
)"));
  auto c = ConfigFromKubeconfigFile(path);
  ASSERT_TRUE(c.ok()) << c.status();
  EXPECT_EQ(c->host, "https://b:6443");
  EXPECT_EQ(c->tls.ca_data, "PEM CA");
  // A relative path in a kubeconfig counts from the directory of that file, not from the working
  // directory.
  EXPECT_EQ(c->tls.cert_file, (dir_ / "client.crt").string());
  EXPECT_EQ(c->bearer_token, "tb");
  // A server given by flag replaces the host alone; the credentials still come from the file.
  auto m = BuildConfigFromFlags("http://127.0.0.1:9", path);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->host, "http://127.0.0.1:9");
  EXPECT_EQ(m->bearer_token, "tb");

  EXPECT_EQ(ConfigFromKubeconfig("current-context: x\ncontexts: []\n").status().message(),
            "context was not found for specified context: x");
  EXPECT_FALSE(ConfigFromKubeconfig("").ok());
  // List entries that are no mappings, matched by a context that names no cluster.
  EXPECT_EQ(ConfigFromKubeconfig("current-context: b\ncontexts:\n- name: b\n  context: {}\nclusters:\n- plain\n")
                .status()
                .message(),
            "cluster has no server defined");
  EXPECT_EQ(BuildConfigFromFlags("", "/nonexistent/kubeconfig").status().message(),
            "stat /nonexistent/kubeconfig: no such file or directory");
}

TEST_F(ConfigTest, InClusterConfigReadsTheServiceAccount) {
  Write("token", "sa-token\n");
  Write("ca.crt", "CA");
  auto c = InClusterConfigFrom("10.0.0.1", "443", dir_.string());
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->host, "https://10.0.0.1:443");
  // The config holds the path and not the token's text, so the newline written above plays no part
  // here.
  EXPECT_EQ(c->bearer_token_file, (dir_ / "token").string());
  EXPECT_EQ(c->tls.ca_file, (dir_ / "ca.crt").string());
  EXPECT_EQ(InClusterConfigFrom("", "", dir_.string()).status().message(),
            "unable to load in-cluster configuration, KUBERNETES_SERVICE_HOST and KUBERNETES_SERVICE_PORT must be defined");
}

// TLS with a CA, a client certificate and a bearer token, against a server
// that requires the client certificate.
TEST_F(ConfigTest, TlsWithCaAndClientCertificate) {
  // Makes a self-signed certificate and its key. Being its own issuer, the same .crt file serves
  // both as a certificate to present and as the CA to check it against. Returns false when the
  // openssl command cannot be run or fails.
  auto openssl = [&](const std::string& name, const std::string& cn) {
    // The alternative name holds the IP because the client connects by address and compares that
    // with the certificate. The key is left without a passphrase, so nothing has to ask for one.
    std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=" + cn +
                      " -addext subjectAltName=IP:127.0.0.1 -keyout " + (dir_ / (name + ".key")).string() + " -out " +
                      (dir_ / (name + ".crt")).string() + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  };
  ASSERT_TRUE(openssl("server", "127.0.0.1"));
  ASSERT_TRUE(openssl("client", "vorn"));
  ASSERT_TRUE(openssl("other", "other"));
  auto tls = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
  tls->use_certificate_chain_file((dir_ / "server.crt").string());
  tls->use_private_key_file((dir_ / "server.key").string(), boost::asio::ssl::context::pem);
  tls->load_verify_file((dir_ / "client.crt").string());
  // verify_peer alone would let a client without a certificate through; the second flag makes the
  // handshake fail for it.
  tls->set_verify_mode(boost::asio::ssl::verify_peer | boost::asio::ssl::verify_fail_if_no_peer_cert);
  std::string auth;
  auto server = utils::httpserver::Server::Start({.host = "127.0.0.1", .tls = tls},
                                                 [&](const utils::httpserver::Request& r, utils::httpserver::ResponseWriter& w) {
                                                   // Written while the request is handled and read only
                                                   // after List has returned.
                                                   auth = std::string(r.HeaderValue("Authorization"));
                                                   w.SetHeader("Content-Type", "application/json");
                                                   w.Write(R"({"kind":"ConfigMapList","apiVersion":"v1","metadata":{"resourceVersion":"9"},"items":[]})");
                                                 });
  ASSERT_TRUE(server.ok()) << server.status();
  Config c;
  c.host = "https://127.0.0.1:" + std::to_string((*server)->Port());
  c.tls.ca_data = *ReadFileContents((dir_ / "server.crt").string());
  // The certificate is given as data and its key as a file, so the test also covers a pair from
  // mixed sources.
  c.tls.cert_data = *ReadFileContents((dir_ / "client.crt").string());
  c.tls.key_file = (dir_ / "client.key").string();
  c.bearer_token = "secret";
  auto list = (*Clientset::NewForConfig(c))->CoreV1().ConfigMaps("").List({});
  ASSERT_TRUE(list.ok()) << list.status();
  EXPECT_EQ(list->metadata.resource_version, "9");
  EXPECT_EQ(auth, "Bearer secret");

  Config wrong_ca = c;
  // The server's certificate was not issued by this CA, so the client refuses the connection.
  wrong_ca.tls.ca_data = *ReadFileContents((dir_ / "other.crt").string());
  EXPECT_FALSE((*Clientset::NewForConfig(wrong_ca))->CoreV1().ConfigMaps("").List({}).ok());
  Config untrusted_client = c;
  // Certificate and key are replaced together. They still fit each other, which leaves the
  // server's check of the issuer as the cause of the failure.
  untrusted_client.tls.cert_data = *ReadFileContents((dir_ / "other.crt").string());
  untrusted_client.tls.key_file = (dir_ / "other.key").string();
  EXPECT_FALSE((*Clientset::NewForConfig(untrusted_client))->CoreV1().ConfigMaps("").List({}).ok());
  // Half a pair is refused when the clientset is built, before any connection is made.
  Config no_key = c;
  no_key.tls.key_file.clear();
  EXPECT_EQ(Clientset::NewForConfig(no_key).status().message(), "tls: client certificate and key must be given together");
  (*server)->Shutdown();
}

TEST_F(ClientTest, TokenFileIsSentAsBearerToken) {
  auto dir = std::filesystem::temp_directory_path() / ("tok-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "token") << "from-file\n";
  Config c = config_;
  // Without this the config would hold two tokens; the file has to be the only source.
  c.bearer_token.clear();
  c.bearer_token_file = (dir / "token").string();
  ASSERT_TRUE(TypedClient<Widget>(WidgetRest(c)).List({}).ok());
  // The newline at the end of the file is gone: it must not get into a header value.
  EXPECT_EQ(Last().Header("Authorization"), "Bearer from-file");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vorn::kubeclient::client
