#include "ombrix.io/api/auditsdk/v1alpha1/audit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glog/logging.h>

#include <nlohmann/json.hpp>

#include "absl/time/time.h"
#include "ombrix.io/api/auditsdk/v1alpha1/audit_json.h"
#include "ombrix.io/api/utils/testing/signed_tokens.h"
#include "ombrix.io/api/auditsdk/v1alpha1/testing/counting_collector.h"
#include "sandbox/ombrix/audit_server.h"

namespace ombrix::api::auditsdk::v1alpha1 {
namespace {

using namespace std::chrono_literals;
using vorn::kubeclient::FakeClock;
using vorn::sandbox::ombrix::AuditServer;
using testing::CountingCollector;

std::chrono::system_clock::time_point At(const char* rfc3339) {
  absl::Time t;
  std::string err;
  EXPECT_TRUE(absl::ParseTime(absl::RFC3339_full, rfc3339, &t, &err)) << err;
  return absl::ToChronoTime(t);
}

class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
  }
  ~ScopedTZ() {
    if (old_.empty()) unsetenv("TZ");
    else setenv("TZ", old_.c_str(), 1);
  }

 private:
  std::string old_;
};

TEST(AuditJSON, WritesEveryKeyInOrderWithItsOwnEscaping) {
  ScopedTZ utc("UTC");
  Audit r;
  r.kind = "Event";
  r.api_version = "audit.vorn.io/v1";
  r.level = "RequestResponse";
  r.stage = "ResponseComplete";
  r.request_uri = "/apis/vorn.io/v1alpha1/edgeunits?a=<b>&c";
  r.verb = "create";
  r.user = {"ann", std::nullopt};
  r.source_ips = std::vector<std::string>{"10.0.0.1"};
  r.object_ref = {"u1", "edgeunits", "", "vorn.io", "v1alpha1"};
  r.response_status.code = 200;
  r.request_received_timestamp = At("2024-05-06T07:08:09.120Z");
  r.stage_timestamp = At("2024-05-06T07:08:10Z");
  r.cluster_name = "c\xff\xe2\x80\xa8";
  EXPECT_EQ(AuditJSON(r),
            R"({"kind":"Event","apiVersion":"audit.vorn.io/v1","level":"RequestResponse","auditID":"",)"
            R"("stage":"ResponseComplete","requestURI":"/apis/vorn.io/v1alpha1/edgeunits?a=\u003cb\u003e\u0026c",)"
            R"("verb":"create","user":{"username":"ann","groups":null},)"
            R"("impersonatedUser":{"username":"","groups":null},"sourceIPs":["10.0.0.1"],"userAgent":"",)"
            R"("objectRef":{"name":"u1","resource":"edgeunits","namespace":"","apiGroup":"vorn.io","apiVersion":"v1alpha1"},)"
            R"("responseStatus":{"metadata":null,"status":"","reason":"","code":200},)"
            R"("requestReceivedTimestamp":"2024-05-06T07:08:09.12Z","stageTimestamp":"2024-05-06T07:08:10Z",)"
            R"("annotations":{"authorization.k8s.io/decision":"","authorization.k8s.io/reason":""},)"
            R"("clusterName":"c\ufffd\u2028","extraExplain":null})");
}

TEST(AuditJSON, TimesInTheLocalZoneAndTheZeroTime) {
  EXPECT_EQ(FormatTime(std::nullopt), "0001-01-01T00:00:00Z");
  ScopedTZ shanghai("Asia/Shanghai");
  EXPECT_EQ(FormatTime(At("2024-05-06T07:08:09.000000001Z")), "2024-05-06T15:08:09.000000001+08:00");
}

// Moves the fake clock on whenever someone sleeps on it, so back-off and
// pacing pass at once.
class AutoClock {
 public:
  AutoClock() : clock(std::make_shared<FakeClock>()) {
    thread_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        // Small steps: while a delivery runs in real time the clock keeps
        // moving, and a loaded machine must not turn that into seconds.
        if (clock->Sleepers() > 0) clock->Advance(10ms);
        std::this_thread::sleep_for(200us);
      }
    });
  }
  std::shared_ptr<FakeClock> clock;

 private:
  std::jthread thread_;
};

class AuditSdkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = AuditServer::Start({.http_port = -1});
    ASSERT_TRUE(s.ok()) << s.status();
    server_ = std::move(*s);
  }
  std::shared_ptr<types::AuditInterface> NewSdk(std::shared_ptr<vorn::kubeclient::Clock> clock,
                                                std::shared_ptr<std::vector<std::string>> reports = nullptr,
                                                std::function<void(BatchConfig&)> adjust = nullptr) {
    BatchConfig config = DefaultConfig("vorn");
    config.host = server_->Address();
    config.clock = std::move(clock);
    config.verifier = tokens_.Verifier();
    if (adjust) adjust(config);
    if (!reports) reports = std::make_shared<std::vector<std::string>>();
    ErrorHandler handler;
    {
      handler = [this, reports](std::shared_ptr<ErrorQueue> q) {
        reporter_ = std::jthread([q, reports, this] {
          while (auto e = q->Take()) {
            std::lock_guard lock(mu_);
            reports->push_back(std::string(e->message()));
          }
        });
        error_queue_ = q;
      };
    }
    auto sdk = NewAuditSdk(config, handler);
    EXPECT_TRUE(sdk.ok());
    return *sdk;
  }
  void TearDown() override {
    if (error_queue_) error_queue_->Close();
  }
  types::Context Call(const std::string& authorization, const std::string& audit = "vorn") {
    types::Context ctx;
    ctx.metadata.push_back({"audit", audit});
    ctx.metadata.push_back({"x-real-ip", "10.0.0.7"});
    ctx.metadata.push_back({"audit-user-agent", "kubectl/1.27"});
    if (!authorization.empty()) ctx.metadata.push_back({"authorization", authorization});
    return ctx;
  }
  // Sleeps with the lock let go: the reporter takes the same lock to add a
  // report, and a waiter that slept holding it would starve it.
  void WaitForReport(const std::vector<std::string>& reports, std::chrono::seconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard lock(mu_);
        if (!reports.empty()) return;
      }
      std::this_thread::sleep_for(1ms);
    }
  }
  bool WaitForRecords(size_t n, std::chrono::seconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (server_->Records().size() < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  utils::testing::SignedTokens tokens_;
  std::unique_ptr<AuditServer> server_;
  std::mutex mu_;
  std::shared_ptr<ErrorQueue> error_queue_;
  std::jthread reporter_;
};

TEST_F(AuditSdkTest, CompletesRecordsFromTheCallAndTheVerifiedToken) {
  AutoClock t;
  auto sdk = NewSdk(t.clock);
  Audit a;
  a.request_uri = "/a";
  a.verb = "create";
  a.kind = "Custom";
  a.audit_id = "caller-1";
  sdk->WriteAudit(Call(tokens_.User("ann", {"dev", 7, "ops"})), a);
  Audit b;
  b.request_uri = "/b";
  sdk->WriteAudit(Call(tokens_.User("bob")), b);
  // Bad signature: someone else's key.
  utils::testing::SignedTokens stranger;
  Audit c;
  c.request_uri = "/c";
  sdk->WriteAudit(Call(stranger.User("root", {"admins"})), c);
  // Not marked for this product: no record.
  sdk->WriteAudit(Call(tokens_.User("eve"), "quarn"), Audit{});
  ASSERT_TRUE(WaitForRecords(3));
  sdk->CloseAudit();

  std::map<std::string, nlohmann::json> by_uri;
  for (const auto& line : server_->Records()) {
    auto j = nlohmann::json::parse(line);
    by_uri[j["requestURI"]] = j;
  }
  ASSERT_EQ(by_uri.size(), 3u);
  const auto& ja = by_uri["/a"];
  EXPECT_EQ(ja["kind"], "Custom");
  EXPECT_EQ(ja["apiVersion"], "audit.vorn.io/v1");
  EXPECT_EQ(ja["level"], "RequestResponse");
  EXPECT_EQ(ja["stage"], "ResponseComplete");
  EXPECT_EQ(ja["user"], (nlohmann::json{{"username", "ann"}, {"groups", {"dev", "ops"}}}));
  EXPECT_EQ(ja["sourceIPs"], nlohmann::json({"10.0.0.7"}));
  EXPECT_EQ(ja["userAgent"], "kubectl/1.27");
  EXPECT_EQ(ja["clusterName"], "-");
  EXPECT_EQ(ja["auditID"], "caller-1");
  // Left empty by the caller: a fresh random UUID.
  EXPECT_TRUE(std::regex_match(by_uri["/b"]["auditID"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << by_uri["/b"]["auditID"];
  EXPECT_NE(by_uri["/b"]["auditID"], by_uri["/c"]["auditID"]);
  EXPECT_EQ(by_uri["/b"]["kind"], "Event");
  EXPECT_TRUE(by_uri["/b"]["user"]["groups"].is_null());
  EXPECT_EQ(by_uri["/c"]["user"], (nlohmann::json{{"username", "-"}, {"groups", nlohmann::json::array()}}));
}

TEST_F(AuditSdkTest, NamesTheUserItsDoorRead) {
  AutoClock t;
  auto sdk = NewSdk(t.clock);
  // Signed with keys the SDK does not hold: only the door's word names the user.
  utils::testing::SignedTokens door_keys;
  const std::string token = door_keys.User("ann", {"dev"});
  auto with_door = [&](std::vector<std::string> groups) {
    types::Context ctx = Call(token);
    ctx.caller = std::make_shared<const utils::Caller>(utils::Caller{.id = "1", .username = "ann", .groups = std::move(groups)});
    return ctx;
  };
  struct Case {
    std::string uri;
    types::Context ctx;
    nlohmann::json user;
  };
  const std::vector<Case> cases = {
      {"/groups", with_door({"dev"}), {{"username", "ann"}, {"groups", {"dev"}}}},
      {"/none", with_door({}), {{"username", "ann"}, {"groups", nullptr}}},
      {"/no-door", Call(token), {{"username", "-"}, {"groups", nlohmann::json::array()}}},
  };
  for (const Case& c : cases) {
    Audit a;
    a.request_uri = c.uri;
    sdk->WriteAudit(c.ctx, a);
  }
  ASSERT_TRUE(WaitForRecords(cases.size()));
  sdk->CloseAudit();
  std::map<std::string, nlohmann::json> by_uri;
  for (const auto& line : server_->Records()) {
    auto j = nlohmann::json::parse(line);
    by_uri[j["requestURI"]] = j;
  }
  for (const Case& c : cases) EXPECT_EQ(by_uri[c.uri]["user"], c.user) << c.uri;
}

TEST_F(AuditSdkTest, RetriesUnavailableWithTheAttemptNumberButNotInvalidArgument) {
  AutoClock t;
  auto sdk = NewSdk(t.clock);
  server_->FailNext(2, grpc::StatusCode::UNAVAILABLE);
  sdk->WriteAudit(Call(tokens_.User("ann")), Audit{});
  ASSERT_TRUE(WaitForRecords(1));
  auto calls = server_->Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].retry_attempt, "");
  EXPECT_EQ(calls[1].retry_attempt, "1");
  EXPECT_EQ(calls[2].retry_attempt, "2");
  EXPECT_EQ(calls[2].answered, grpc::StatusCode::OK);

  // A batch the service refuses is dropped, and delivery goes on.
  server_->FailNext(1, grpc::StatusCode::INVALID_ARGUMENT);
  Audit refused;
  refused.request_uri = "/refused";
  sdk->WriteAudit(Call(tokens_.User("ann")), refused);
  while (server_->Calls().size() < 4) std::this_thread::sleep_for(1ms);
  Audit next;
  next.request_uri = "/next";
  sdk->WriteAudit(Call(tokens_.User("ann")), next);
  ASSERT_TRUE(WaitForRecords(2));
  calls = server_->Calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[3].answered, grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(calls[4].retry_attempt, "");
  EXPECT_NE(server_->Records().back().find("\"/next\""), std::string::npos);
  sdk->CloseAudit();
}

TEST_F(AuditSdkTest, KeepsRetryingWhileTheServiceIsDownWithShortBoundedPauses) {
  AutoClock t;
  auto sdk = NewSdk(t.clock);
  // Two whole deliveries fail (3 attempts each), the third goes through.
  server_->FailNext(6, grpc::StatusCode::UNAVAILABLE);
  const auto start = t.clock->Now();
  sdk->WriteAudit(Call(tokens_.User("ann")), Audit{});
  ASSERT_TRUE(WaitForRecords(1));
  // Each failed delivery pauses 2 s and 4 s (each 0.8 to 1.2 times) between
  // its attempts; then 1 s after the first, 2 s after the second. The clock
  // moves in steps of 10 ms.
  EXPECT_GE(t.clock->Now() - start, 12600ms);
  EXPECT_LT(t.clock->Now() - start, 18500ms);
  EXPECT_EQ(server_->Calls().size(), 7u);
  sdk->CloseAudit();
}

// The service stalls with batches on their way: it takes them only after
// their senders gave up on the answer, so those batches come in again. Each
// copy carries the ids of the first send, and the service keeps one of each.
TEST_F(AuditSdkTest, ABatchSentAgainAfterAStallCarriesTheSameIdsAndIsStoredOnce) {
  AutoClock t;
  auto sdk = NewSdk(t.clock, nullptr, [](BatchConfig& c) { c.max_batch_wait = 0ns; });
  server_->Hold();
  constexpr int kRecords = 250;
  for (int i = 0; i < kRecords; ++i) {
    Audit a;
    a.request_uri = "/stall/" + std::to_string(i);
    sdk->WriteAudit(Call(""), std::move(a));
  }
  // Nothing more is written: a call that comes in after the first ones is
  // an attempt sent again once an answer was given up on (after 2 s).
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (server_->Arrived() == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(500ms);
  const int first_sends = server_->Arrived();
  while (server_->Arrived() == first_sends && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_GT(server_->Arrived(), first_sends);
  server_->Release();
  ASSERT_TRUE(WaitForRecords(kRecords));
  sdk->CloseAudit();
  while (static_cast<int>(server_->Calls().size()) < server_->Arrived() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(5ms);
  }

  std::map<std::string, std::set<std::string>> ids_by_uri;
  std::set<std::string> ids;
  int64_t lines = 0;
  for (const auto& call : server_->Calls()) {
    std::istringstream in(call.audits);
    for (std::string line; std::getline(in, line);) {
      const auto j = nlohmann::json::parse(line);
      const std::string id = j["auditID"];
      EXPECT_FALSE(id.empty()) << line;
      ids_by_uri[j["requestURI"]].insert(id);
      ids.insert(id);
      ++lines;
    }
  }
  EXPECT_GT(lines, kRecords) << "nothing was sent again";
  ASSERT_EQ(ids_by_uri.size(), static_cast<size_t>(kRecords));
  EXPECT_EQ(ids.size(), static_cast<size_t>(kRecords));
  for (const auto& [uri, of_uri] : ids_by_uri) EXPECT_EQ(of_uri.size(), 1u) << uri;

  std::map<std::string, int> stored;
  for (const auto& line : server_->Records()) ++stored[nlohmann::json::parse(line)["requestURI"]];
  EXPECT_EQ(stored.size(), static_cast<size_t>(kRecords));
  for (const auto& [uri, n] : stored) EXPECT_EQ(n, 1) << uri;
  EXPECT_EQ(server_->Copies(), lines - kRecords);
  std::printf("%lld lines for %d records; %lld copies dropped\n", static_cast<long long>(lines), kRecords,
              static_cast<long long>(server_->Copies()));
}

TEST_F(AuditSdkTest, LosesNothingAtFiveHundredRecordsPerSecondForTenSeconds) {
  AutoClock t;
  auto reports = std::make_shared<std::vector<std::string>>();
  auto sdk = NewSdk(t.clock, reports);
  const std::string token = tokens_.User("ann");
  int n = 0;
  for (int second = 0; second < 10; ++second) {
    const auto tick = t.clock->Now();
    for (int i = 0; i < 500; ++i) {
      Audit a;
      a.request_uri = "/r/" + std::to_string(n++);
      sdk->WriteAudit(Call(token), std::move(a));
    }
    // The next 500 come one second later on the SDK's clock.
    if (t.clock->Now() - tick < 1s) t.clock->Advance(1s - (t.clock->Now() - tick));
  }
  ASSERT_TRUE(WaitForRecords(5000, 60s));
  sdk->CloseAudit();
  std::set<std::string> uris;
  for (const auto& line : server_->Records()) uris.insert(nlohmann::json::parse(line)["requestURI"].get<std::string>());
  EXPECT_EQ(uris.size(), 5000u);
  for (const auto& call : server_->Calls()) {
    EXPECT_LE(std::count(call.audits.begin(), call.audits.end(), '\n'), 100);
  }
  std::lock_guard lock(mu_);
  EXPECT_TRUE(reports->empty()) << reports->front();
}

// Records larger than the audit service takes in one message: batches are
// split by size, a record too large alone goes with its texts cut and says
// so, and every record after it arrives.
TEST_F(AuditSdkTest, BatchesStayWithinTheMessageLimitAndARecordTooLargeAloneIsCut) {
  constexpr int kLimit = 64 << 10;
  auto s = AuditServer::Start({.http_port = -1, .max_message_bytes = kLimit});
  ASSERT_TRUE(s.ok()) << s.status();
  server_ = std::move(*s);
  AutoClock t;
  auto sdk = NewSdk(t.clock, nullptr, [&](BatchConfig& c) {
    c.max_message_bytes = kLimit;
    c.cut_text_bytes = 1024;
  });
  const std::string token = tokens_.User("ann");
  const auto write = [&](const std::string& uri, size_t reason_bytes) {
    Audit a;
    a.request_uri = uri;
    a.response_status.code = 400;
    a.response_status.reason = std::string(reason_bytes, 'r');
    sdk->WriteAudit(Call(token), std::move(a));
  };
  for (int i = 0; i < 20; ++i) write("/before/" + std::to_string(i), 10 << 10);
  write("/big", 200 << 10);
  for (int i = 0; i < 5; ++i) write("/after/" + std::to_string(i), 10);
  ASSERT_TRUE(WaitForRecords(26));
  for (const auto& call : server_->Calls()) EXPECT_LE(call.bytes, static_cast<size_t>(kLimit));
  std::map<std::string, nlohmann::json> by_uri;
  for (const auto& line : server_->Records()) {
    auto r = nlohmann::json::parse(line);
    by_uri[r["requestURI"].get<std::string>()] = r;
  }
  ASSERT_EQ(by_uri.size(), 26u);
  const auto& big = by_uri["/big"];
  EXPECT_EQ(big["responseStatus"]["reason"], std::string(1024, 'r'));
  EXPECT_EQ(big["extraExplain"]["truncated"], "responseStatus.reason: 204800 bytes cut to 1024");
  EXPECT_EQ(by_uri["/before/3"]["responseStatus"]["reason"].get<std::string>().size(), 10u << 10);
  EXPECT_TRUE(by_uri["/before/3"]["extraExplain"].is_null());
  sdk->CloseAudit();
}

// A service that refuses a message for its size never gets it again as it
// was: the same records come in smaller messages, or cut, without the retry
// mark, and later records follow.
TEST_F(AuditSdkTest, ARefusalForSizeIsNotRetriedAsItStands) {
  AutoClock t;
  auto sdk = NewSdk(t.clock, nullptr, [](BatchConfig& c) { c.max_batch_wait = 0ns; });
  server_->FailNext(1, grpc::StatusCode::RESOURCE_EXHAUSTED, "Received message larger than max (300000 vs. 4194304)");
  Audit big;
  big.request_uri = "/big";
  big.object_ref.name = std::string(300000, 'n');
  sdk->WriteAudit(Call(tokens_.User("ann")), big);
  ASSERT_TRUE(WaitForRecords(1));
  Audit next;
  next.request_uri = "/next";
  sdk->WriteAudit(Call(tokens_.User("ann")), next);
  ASSERT_TRUE(WaitForRecords(2));
  const auto calls = server_->Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].answered, grpc::StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_EQ(calls[1].retry_attempt, "");
  EXPECT_LT(calls[1].bytes, calls[0].bytes / 2);
  const auto first = nlohmann::json::parse(server_->Records().front());
  EXPECT_EQ(first["requestURI"], "/big");
  EXPECT_LT(first["objectRef"]["name"].get<std::string>().size(), 300000u);
  EXPECT_TRUE(first["extraExplain"]["truncated"].get<std::string>().starts_with("objectRef.name: 300000 bytes cut to "));
  sdk->CloseAudit();
}

TEST_F(AuditSdkTest, CloseFlushesWhatIsQueuedAndRefusesLaterRecords) {
  // A clock that never moves: after its first five tokens the collector waits.
  auto clock = std::make_shared<FakeClock>();
  auto reports = std::make_shared<std::vector<std::string>>();
  auto sdk = NewSdk(clock, reports);
  const std::string token = tokens_.User("ann");
  for (int i = 0; i < 1200; ++i) {
    Audit a;
    a.request_uri = "/q/" + std::to_string(i);
    sdk->WriteAudit(Call(token), std::move(a));
  }
  sdk->CloseAudit();
  EXPECT_EQ(server_->Records().size(), 1200u);
  sdk->WriteAudit(Call(token), Audit{});
  WaitForReport(*reports);
  std::lock_guard lock(mu_);
  ASSERT_EQ(reports->size(), 1u);
  EXPECT_EQ(reports->front(), "audit backend shut down");
}

TEST_F(AuditSdkTest, AFullQueueDropsWithOneReport) {
  auto clock = std::make_shared<FakeClock>();
  BatchConfig config = DefaultConfig("vorn");
  config.host = server_->Address();
  config.clock = clock;
  config.buffer_size = 2;
  config.max_batch_size = 0;  // nothing is ever taken: the queue stays full
  auto reports = std::make_shared<std::vector<std::string>>();
  auto sdk = NewAuditSdk(config, [&](std::shared_ptr<ErrorQueue> q) {
    error_queue_ = q;
    reporter_ = std::jthread([q, reports, this] {
      while (auto e = q->Take()) {
        std::lock_guard lock(mu_);
        reports->push_back(std::string(e->message()));
      }
    });
  });
  ASSERT_TRUE(sdk.ok());
  for (int i = 0; i < 3; ++i) (*sdk)->WriteAudit(Call(tokens_.User("ann")), Audit{});
  WaitForReport(*reports);
  std::lock_guard lock(mu_);
  ASSERT_EQ(reports->size(), 1u);
  EXPECT_EQ(reports->front(), "audit buffer queue blocked");
}

TEST_F(AuditSdkTest, SendsABurstBackToBackWithoutWaitingForTheClock) {
  // Nobody moves this clock: whatever the SDK waited for on it would never come.
  auto clock = std::make_shared<FakeClock>();
  auto sdk = NewSdk(clock, nullptr, [](BatchConfig& c) { c.max_batch_wait = 0ns; });
  for (int i = 0; i < 5000; ++i) {
    Audit a;
    a.request_uri = "/burst/" + std::to_string(i);
    sdk->WriteAudit(Call(""), std::move(a));
  }
  ASSERT_TRUE(WaitForRecords(5000)) << server_->Records().size();
  std::set<std::string> uris;
  for (const auto& line : server_->Records()) uris.insert(nlohmann::json::parse(line)["requestURI"].get<std::string>());
  EXPECT_EQ(uris.size(), 5000u);
  for (const auto& call : server_->Calls()) {
    EXPECT_LE(std::count(call.audits.begin(), call.audits.end(), '\n'), 100);
  }
  sdk->CloseAudit();
}

TEST_F(AuditSdkTest, OnlyFullBatchesGoOutBesideOneUnderWayAndNoMoreThanTheBound) {
  CountingCollector collector;
  collector.Hold();
  auto clock = std::make_shared<FakeClock>();
  auto sdk = NewSdk(clock, nullptr, [&](BatchConfig& c) {
    c.host = collector.Address();
    c.max_in_flight = 3;
    c.max_batch_wait = 0ns;
  });
  auto write = [&](int n) {
    for (int i = 0; i < n; ++i) sdk->WriteAudit(Call(""), Audit{});
  };
  write(1);
  ASSERT_TRUE(collector.WaitForUnderWay(1, 5000ms));
  // Half a batch waits for the one under way.
  write(50);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(collector.UnderWay(), 1);
  // Full batches go beside it, up to the bound.
  write(400);
  ASSERT_TRUE(collector.WaitForUnderWay(3, 5000ms));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(collector.UnderWay(), 3);
  collector.Release();
  ASSERT_TRUE(collector.WaitForRecords(451, 10000ms)) << collector.Records();
  EXPECT_EQ(collector.MostAtOnce(), 3);
  EXPECT_LE(collector.LargestCall(), 100);
  sdk->CloseAudit();
}

// Collects the SDK's drop lines and adds up the records they count.
class DropLines : public google::LogSink {
 public:
  DropLines() { google::AddLogSink(this); }
  ~DropLines() override { google::RemoveLogSink(this); }
  void send(google::LogSeverity, const char*, const char*, int, const struct ::tm*, const char* message,
            size_t length) override {
    const std::string line(message, length);
    const std::string prefix = "audit sdk dropped ";
    if (!line.starts_with(prefix) || !line.ends_with(" records: audit buffer queue blocked")) return;
    std::lock_guard lock(mu_);
    counts_.push_back(std::stoll(line.substr(prefix.size())));
  }
  std::vector<int64_t> Counts() {
    std::lock_guard lock(mu_);
    return counts_;
  }
  int64_t Total() {
    std::lock_guard lock(mu_);
    return std::accumulate(counts_.begin(), counts_.end(), int64_t{0});
  }

 private:
  std::mutex mu_;
  std::vector<int64_t> counts_;
};

TEST_F(AuditSdkTest, DropsAreCountedInAtMostOneLineASecond) {
  DropLines lines;
  auto clock = std::make_shared<FakeClock>();
  auto reports = std::make_shared<std::vector<std::string>>();
  auto sdk = NewSdk(clock, reports, [](BatchConfig& c) {
    c.buffer_size = 10;
    c.max_batch_size = 0;  // nothing is ever taken: the queue stays full
  });
  for (int i = 0; i < 1000; ++i) sdk->WriteAudit(Call(""), Audit{});
  // The first drop is logged at once, the next ones a second later.
  EXPECT_EQ(lines.Counts(), std::vector<int64_t>({1}));
  clock->Advance(1s);
  sdk->WriteAudit(Call(""), Audit{});
  EXPECT_EQ(lines.Counts(), std::vector<int64_t>({1, 990}));
  WaitForReport(*reports);
  std::lock_guard lock(mu_);
  ASSERT_FALSE(reports->empty());
  EXPECT_EQ(reports->front(), "audit buffer queue blocked");
}

TEST_F(AuditSdkTest, EveryRecordIsDeliveredOrCountedAsDropped) {
  DropLines lines;
  CountingCollector collector;
  collector.Hold();
  auto clock = std::make_shared<FakeClock>();
  auto sdk = NewSdk(clock, nullptr, [&](BatchConfig& c) {
    c.host = collector.Address();
    c.buffer_size = 10;
    c.max_batch_wait = 0ns;
  });
  for (int i = 0; i < 2000; ++i) sdk->WriteAudit(Call(""), Audit{});
  collector.Release();
  // The rest of the drops is logged once the queue has drained, clock or not.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (collector.Records() + lines.Total() < 2000 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(collector.Records() + lines.Total(), 2000) << collector.Records() << " delivered";
  EXPECT_GT(lines.Total(), 0);
  sdk->CloseAudit();
}

// An address that stays the service's through an outage. While it is down
// the port is bound but not listening: a caller is refused at once, and no
// other listener (another test's, say) can take the port and answer in its
// place. Once it is back the same socket listens and relays each connection
// to wherever the returned service listens.
class ReturningAddress {
 public:
  ReturningAddress() {
    // No SO_REUSEADDR: that is what keeps every other bind off the port.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
  }
  ~ReturningAddress() {
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);  // wakes the accept
    if (acceptor_.joinable()) acceptor_.join();
    {
      std::lock_guard lock(mu_);
      for (int fd : open_) shutdown(fd, SHUT_RDWR);
    }
    pumps_.clear();  // joins them
    for (int fd : open_) close(fd);
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return port_ != 0; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

  // The service is back, listening on `target_port` of loopback.
  bool Return(int target_port) {
    if (listen(fd_, 16) != 0) return false;
    acceptor_ = std::thread([this, target_port] { Accept(target_port); });
    return true;
  }

 private:
  void Accept(int target_port) {
    for (;;) {
      const int in = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (in < 0) return;
      const int out = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(static_cast<uint16_t>(target_port));
      std::lock_guard lock(mu_);
      open_.push_back(in);
      if (out < 0) continue;
      open_.push_back(out);
      if (connect(out, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        shutdown(in, SHUT_RDWR);
        continue;
      }
      pumps_.emplace_back([in, out] { Pump(in, out); });
      pumps_.emplace_back([in, out] { Pump(out, in); });
    }
  }
  // One direction of a connection, until its end or the relay's.
  static void Pump(int from, int to) {
    char buf[64 << 10];
    for (;;) {
      const ssize_t n = read(from, buf, sizeof(buf));
      if (n <= 0) break;
      for (ssize_t done = 0; done < n;) {
        // A peer gone meanwhile must not raise SIGPIPE.
        const ssize_t w = send(to, buf + done, static_cast<size_t>(n - done), MSG_NOSIGNAL);
        if (w <= 0) {
          shutdown(from, SHUT_RDWR);
          return;
        }
        done += w;
      }
    }
    shutdown(to, SHUT_WR);
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<int> open_;
  std::vector<std::jthread> pumps_;
};

// The service goes away, records wait, and it comes back (same address) at
// a given time of the SDK's clock; the queue must reach it within 5 s of
// that clock, with no real-time wait hidden beside it (such as a connection's
// own reconnect back-off).
class ResumeTest : public AuditSdkTest, public ::testing::WithParamInterface<std::chrono::milliseconds> {};

TEST_P(ResumeTest, DeliveryResumesWithinFiveSecondsOfTheServiceReturning) {
  // Outlives the SDK, so its last calls still find the relay.
  ReturningAddress service;
  ASSERT_TRUE(service.ok()) << std::strerror(errno);
  auto clock = std::make_shared<FakeClock>();
  auto sdk = NewSdk(clock, nullptr, [&](BatchConfig& c) {
    c.host = service.Address();
    c.max_batch_wait = 0ns;
    // One sender: the clock then moves only while the whole SDK waits on it,
    // never while a send beside a sleeping one runs in real time (which a
    // loaded machine would stretch into seconds of the clock).
    c.max_in_flight = 1;
  });
  const auto outage = clock->Now();
  for (int i = 0; i < 250; ++i) sdk->WriteAudit(Call(""), Audit{});

  std::unique_ptr<AuditServer> back;
  Clock::TimePoint back_at{};
  std::chrono::steady_clock::time_point back_at_real{};
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!back || back->Records().size() < 250) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up)
        << "records: " << (back ? back->Records().size() : 0) << ", clock at "
        << std::chrono::duration_cast<std::chrono::milliseconds>(clock->Now() - outage).count() << " ms";
    if (!back && clock->Now() - outage >= GetParam()) {
      auto started = AuditServer::Start({.http_port = -1});
      ASSERT_TRUE(started.ok()) << started.status();
      back = std::move(*started);
      const std::string address = back->Address();
      ASSERT_TRUE(service.Return(std::stoi(address.substr(address.rfind(':') + 1)))) << std::strerror(errno);
      back_at = clock->Now();
      back_at_real = std::chrono::steady_clock::now();
      continue;
    }
    // Time moves only while the SDK waits on its clock.
    if (clock->Sleepers() > 0) clock->Advance(10ms);
    std::this_thread::sleep_for(100us);
  }
  EXPECT_LT(clock->Now() - back_at, 5s);
  EXPECT_LT(std::chrono::steady_clock::now() - back_at_real, 2s);
  sdk->CloseAudit();
}

// Across the pauses of a failing delivery (2 s, 4 s, each 0.8 to 1.2 times)
// and the short pauses between deliveries (1 s, then 2 s).
INSTANTIATE_TEST_SUITE_P(ReturnAt, ResumeTest,
                         ::testing::Values(500ms, 2500ms, 6500ms, 8000ms, 14000ms, 30000ms),
                         [](const auto& info) { return std::to_string(info.param.count()) + "ms"; });

}  // namespace
}  // namespace ombrix::api::auditsdk::v1alpha1
