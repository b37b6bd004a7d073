// Audit records of a sustained load of audited REST calls reach the audit
// service whole: portune and the sandbox on loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_cat.h"
#include "pkg/kubeclient/client/http_client.h"
#include "pkg/kubeclient/machinery/json.h"
#include "test/e2e/sandbox/sandbox_run.h"

namespace vorn::e2e {
namespace {

namespace fs = std::filesystem;
namespace k = kubeclient;
using namespace std::chrono_literals;

constexpr int kCalls = 20000;
constexpr int kClients = 16;
// About 2,000 calls a second: twenty times what one batch a second carried.
constexpr auto kSpread = 10s;
constexpr char kNamePrefix[] = "audit-load-";

// One audit-load record as the audit service stored it.
struct Recorded {
  std::string name;
  std::string audit_id;
};

// The audit-load records the audit service has stored, in its order.
std::vector<Recorded> RecordedLoad(const std::string& audits_url) {
  std::vector<Recorded> out;
  HttpAnswer audits = HttpCall("GET", audits_url);
  std::istringstream lines(audits.body);
  for (std::string line; std::getline(lines, line);) {
    if (!k::Json::accept(line)) continue;
    const k::Json r = k::Json::parse(line);
    const std::string name = r["objectRef"].value("name", "");
    if (name.starts_with(kNamePrefix) && r.value("verb", "") == "CreateEdgeUnit") {
      out.push_back({name, r.value("auditID", "")});
    }
  }
  return out;
}

// The names of the audit-load edge units the audit service has recorded.
std::set<std::string> RecordedNames(const std::string& audits_url) {
  std::set<std::string> names;
  for (const auto& r : RecordedLoad(audits_url)) names.insert(r.name);
  return names;
}

// Waits until every call of the load is recorded. A busy machine delivers
// slowly and sends timed-out batches again: the wait goes on while records
// keep arriving, and gives up after a minute in which none came, or after
// five minutes in all.
std::set<std::string> AwaitNames(const std::string& audits_url, int calls) {
  std::set<std::string> names;
  const auto start = std::chrono::steady_clock::now();
  auto last_arrival = start;
  for (size_t seen = 0;; std::this_thread::sleep_for(500ms)) {
    names = RecordedNames(audits_url);
    const auto now = std::chrono::steady_clock::now();
    if (names.size() >= static_cast<size_t>(calls) || now - last_arrival > 60s || now - start > 300s) break;
    if (names.size() > seen) last_arrival = now;
    seen = names.size();
  }
  return names;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// `calls` audited creates spread evenly over `spread` by kClients clients;
// `during` runs beside them. A create without a spec is refused by
// validation after the audit step has taken the call, so each call makes one
// record and touches nothing else. Answers: status → calls.
std::map<int, int> AuditedLoad(SandboxRun& run, int calls, std::chrono::steady_clock::duration spread,
                               const std::function<void()>& during = nullptr) {
  const std::string units = run.Env("REST_URL") + "/apis/core.vorn.io/v1beta1/edgeunits";
  const std::string token = run.Env("ADMIN_TOKEN");
  std::atomic<int> next{0};
  std::mutex mu;
  std::map<int, int> statuses;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      k::Config config;
      config.host = units;
      auto client = k::HttpClient::Create(config);
      std::map<int, int> mine;
      for (int i = next++; i < calls; i = next++) {
        std::this_thread::sleep_until(start + spread * i / calls);
        k::HttpRequest req;
        req.method = "POST";
        req.url = units;
        req.body = absl::StrCat(R"({"metadata":{"name":")", kNamePrefix, i, R"("}})");
        req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}};
        req.timeout = 20s;
        auto resp = client.ok() ? (*client)->Do(k::Context::Background(), req) : client.status();
        ++mine[resp.ok() ? resp->status : 0];
      }
      std::lock_guard lock(mu);
      for (auto [status, n] : mine) statuses[status] += n;
    });
  }
  if (during) during();
  for (auto& t : clients) t.join();
  return statuses;
}

TEST(AuditDeliveryTest, EveryRecordOfTwentyThousandCallsInTenSecondsArrives) {
  const fs::path dir = fs::temp_directory_path() / ("vorn-hardening-audit-e2e-" + std::to_string(::getpid()));
  SandboxRun run(dir.string(), "--no-stewel");
  ASSERT_TRUE(run.Ready()) << run.Output();
  ASSERT_EQ(run.Env("REST_READY"), "true") << run.Output();
  const std::string audits_url = run.Env("OMBRIX_AUDITS_URL");
  ASSERT_FALSE(audits_url.empty()) << run.Output();

  const auto start = std::chrono::steady_clock::now();
  const auto statuses = AuditedLoad(run, kCalls, kSpread);
  const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(statuses, (std::map<int, int>{{400, kCalls}})) << "in " << took << " s";

  const auto loaded = std::chrono::steady_clock::now();
  const std::set<std::string> names = AwaitNames(audits_url, kCalls);
  const auto waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - loaded).count();
  EXPECT_EQ(names.size(), static_cast<size_t>(kCalls)) << "calls took " << took << " s, then " << waited << " s";
  const std::string log = ReadFile(dir / "logs" / "portune.log");
  EXPECT_EQ(log.find("audit buffer queue blocked"), std::string::npos);
  std::printf("%d audited calls in %.1f s; %zu records arrived %.1f s later\n", kCalls, took, names.size(), waited);
  run.Interrupt();
  fs::remove_all(dir);
}

// The audit service stalls for longer than an attempt waits for its answer,
// then takes what came in meanwhile: batches are sent again, and each record
// is stored once, by its id.
TEST(AuditDeliveryTest, AStallOfTheAuditServiceUnderLoadStoresEveryRecordOnce) {
  constexpr int kStallCalls = 6000;
  const fs::path dir = fs::temp_directory_path() / ("vorn-hardening-audit-stall-e2e-" + std::to_string(::getpid()));
  SandboxRun run(dir.string(), "--no-stewel");
  ASSERT_TRUE(run.Ready()) << run.Output();
  ASSERT_EQ(run.Env("REST_READY"), "true") << run.Output();
  const std::string audits_url = run.Env("OMBRIX_AUDITS_URL");
  ASSERT_TRUE(audits_url.ends_with("/audits")) << run.Output();
  const std::string audit_service = audits_url.substr(0, audits_url.size() - std::string("/audits").size());

  const auto statuses = AuditedLoad(run, kStallCalls, 6s, [&] {
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(HttpCall("POST", audit_service + "/hold").status, 200);
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(HttpCall("POST", audit_service + "/release").status, 200);
  });
  EXPECT_EQ(statuses, (std::map<int, int>{{400, kStallCalls}}));

  EXPECT_EQ(AwaitNames(audits_url, kStallCalls).size(), static_cast<size_t>(kStallCalls));
  std::map<std::string, int> stored;
  std::set<std::string> ids;
  for (const auto& r : RecordedLoad(audits_url)) {
    ++stored[r.name];
    EXPECT_FALSE(r.audit_id.empty()) << r.name;
    ids.insert(r.audit_id);
  }
  for (const auto& [name, n] : stored) EXPECT_EQ(n, 1) << name;
  EXPECT_EQ(ids.size(), stored.size());
  const std::string copies = HttpCall("GET", audit_service + "/copies").body;
  EXPECT_GT(std::stoll(copies), 0) << "the stall sent nothing again";
  std::printf("%d audited calls across a 3 s stall; %zu records stored, %s copies dropped\n", kStallCalls,
              stored.size(), copies.substr(0, copies.find('\n')).c_str());
  run.Interrupt();
  fs::remove_all(dir);
}

// One call whose record is larger than the audit service takes in a message
// (its limit is 4 MiB): the record arrives with its long text cut and says
// so, and the records of later calls all arrive.
TEST(AuditDeliveryTest, ARecordLargerThanTheServiceTakesHoldsNoOtherBack) {
  const fs::path dir = fs::temp_directory_path() / ("vorn-hardening-audit-big-e2e-" + std::to_string(::getpid()));
  SandboxRun run(dir.string(), "--no-stewel");
  ASSERT_TRUE(run.Ready()) << run.Output();
  const std::string audits_url = run.Env("OMBRIX_AUDITS_URL");
  const std::string units = run.Env("REST_URL") + "/apis/core.vorn.io/v1beta1/edgeunits";
  const std::string token = run.Env("ADMIN_TOKEN");
  k::Config config;
  config.host = units;
  auto client = k::HttpClient::Create(config);
  ASSERT_TRUE(client.ok()) << client.status();
  const auto create = [&](const std::string& body) {
    k::HttpRequest req;
    req.method = "POST";
    req.url = units;
    req.body = body;
    req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}};
    req.timeout = 20s;
    auto resp = (*client)->Do(k::Context::Background(), req);
    return resp.ok() ? resp->status : 0;
  };
  // Just under the gateway's 4 MiB body limit.
  const std::string head = R"({"metadata":{"name":")";
  const std::string tail = R"("}})";
  const std::string big_name(4194264 - head.size() - tail.size(), 'b');
  EXPECT_EQ(create(head + big_name + tail), 400);
  constexpr int kAfter = 10;
  for (int i = 0; i < kAfter; ++i) {
    EXPECT_EQ(create(absl::StrCat(R"({"metadata":{"name":")", kNamePrefix, "after-", i, R"("}})")), 400);
  }

  EXPECT_EQ(AwaitNames(audits_url, kAfter).size(), static_cast<size_t>(kAfter));
  k::Json big;
  std::istringstream lines(HttpCall("GET", audits_url).body);
  for (std::string line; std::getline(lines, line);) {
    if (!k::Json::accept(line)) continue;
    k::Json r = k::Json::parse(line);
    if (r["objectRef"].value("name", "").starts_with("bbbb")) big = std::move(r);
  }
  ASSERT_TRUE(big.is_object()) << "the large record did not arrive";
  const std::string name = big["objectRef"].value("name", "");
  EXPECT_LE(name.size(), 65536u);
  EXPECT_EQ(name, std::string(name.size(), 'b'));
  ASSERT_TRUE(big["extraExplain"].is_object()) << big.dump().substr(0, 500);
  EXPECT_EQ(big["extraExplain"].value("truncated", ""),
            absl::StrCat("objectRef.name: ", big_name.size(), " bytes cut to ", name.size()));
  std::printf("a %zu-byte create: its record arrived with objectRef.name cut to %zu bytes; %d later records arrived\n",
              head.size() + big_name.size() + tail.size(), name.size(), kAfter);
  run.Interrupt();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vorn::e2e
