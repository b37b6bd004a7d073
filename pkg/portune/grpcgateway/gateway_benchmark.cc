// A representative GET and a POST with a JSON body through gateway →
// authorization → call pipeline → a trivial handler, on loopback with many
// kept-alive connections, beside the same calls made directly over gRPC
// (through the gRPC door, whose authorization does the same work).
// Run: build/pkg/portune/grpcgateway/vorn_grpcgateway_benchmark
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "grpcpp/create_channel.h"
#include "grpcpp/security/credentials.h"
#include "pkg/portune/grpcgateway/grpc_gateway.h"
#include "pkg/portune/grpcgateway/testdata/gateway_fixture.grpc.pb.h"
#include "pkg/portune/grpcgateway/testdata/http_client.h"
#include "pkg/portune/grpcserver/rpc_server.h"
#include "pkg/portune/testing/rest_stand.h"

namespace vorn::portune::grpcgateway {
namespace {

namespace fx = ::vorn::io::test::gateway::v1;

// The two entries with the same url are told apart by method: reading needs item.get, creating
// needs item.create. The benchmark user must hold both, or the calls fail and the runs stop.
constexpr char kTable[] = R"(
apiPermissions:
- url: /apis/test.vorn.io/v1/clusters/{}/items/{}
  permission: item.get
  method: get
- url: /apis/test.vorn.io/v1/clusters/{}/items
  permission: item.get
  method: get
- url: /apis/test.vorn.io/v1/clusters/{}/items
  permission: item.create
  method: post
)";
// Carries the same values that BM_GrpcPost sets by hand, apart from the cluster, which REST takes
// from the path. Change both together, or the two POST figures no longer compare.
constexpr char kBody[] = R"({"name":"web-1","phase":"RUNNING","labels":{"app":"web","tier":"front"},"note":"a note"})";

struct Servers {
  Servers() {
    // The user name is the one that the REST headers and the gRPC metadata send after "Bearer".
    stand.sdk()->SetUser("bench", {.global_roles = {"operator"}, .global_grants = {"item.get", "item.create"}});
    domainobj::config::GRPCGatewayConfig cfg;
    cfg.access_log = true;
    const absl::Status started = stand.Start({
        .services = {{"Items-v1", "vorn.io.test.gateway.v1.Items"}},
        .register_services =
            [](grpcserver::ServiceRegistry& registry) {
              registry.RegisterService("vorn.io.test.gateway.v1.Items")
                  .Handle("GetItem",
                          [](grpcserver::CallContext&, const fx::GetItemRequest& req, fx::Item& out) {
                            out.set_cluster(req.cluster());
                            out.set_name(req.name());
                            // Just a field value: the answer itself stays a few bytes long.
                            out.set_size(1024);
                            return absl::OkStatus();
                          })
                  .Handle("CreateItem", [](grpcserver::CallContext&, const fx::CreateItemRequest& req, fx::Item& out) {
                    // Echoes the whole request, so the POST figures include encoding the labels
                    // and note again for the answer.
                    out.set_cluster(req.cluster());
                    out.set_name(req.name());
                    out.set_phase(req.phase());
                    *out.mutable_labels() = req.labels();
                    out.set_note(req.note());
                    return absl::OkStatus();
                  })
                  // The same answer as GetItem's, declared as coming from caches.
                  .Handle("ListItems",
                          [](grpcserver::CallContext&, const fx::ListItemsRequest& req, fx::ListItemsResponse& out) {
                            fx::Item* item = out.add_items();
                            item->set_cluster(req.cluster());
                            // A constant, since the list path carries no item name to echo.
                            item->set_name("web-1");
                            item->set_size(1024);
                            return absl::OkStatus();
                          })
                  .AnswersFromCaches("ListItems");
            },
        .permission_table = kTable,
        .gateway = cfg,
        .access_log = [](const std::string&) {},  // the line is formatted, not printed
        .authorize_direct_calls = true,
    });
    // Without a running stand no benchmark can measure anything, so the process ends here.
    if (!started.ok()) std::abort();
    // Port 0 lets the system choose a free port, which NewStub reads back through Port(). The RPC
    // server shares the stand's pipeline, so both doors end in the same handlers.
    rpc = std::move(*grpcserver::RpcServer::Listen(*stand.pipeline(), "127.0.0.1", 0));
  }
  portune::testing::RestStand stand;
  // Declared after the stand so that it is destroyed first, while the pipeline it was built on
  // still exists.
  std::unique_ptr<grpcserver::RpcServer> rpc;
};

// Started by the first caller. Initialization of a local static is thread-safe, so with 32 threads
// the others wait and then share the same servers.
Servers& S() {
  static Servers servers;
  return servers;
}

// Per-thread latency percentiles (averaged over the threads in the report).
template <class Call>
void Measure(benchmark::State& state, Call call) {
  // Local to each benchmark thread, so samples are added without a lock.
  std::vector<double> us;
  // Room for 65536 samples, so the vector does not grow during the loop until a thread passes that
  // many.
  us.reserve(1 << 16);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // The loop has to be left by hand after SkipWithError. Returning here also skips the
    // percentiles, which would cover only part of a run.
    if (!call()) {
      state.SkipWithError("call failed");
      return;
    }
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    // For 1000 samples these are the sorted entries 500 and 990; for a single sample both are
    // entry 0. Without kAvgThreads the library would add up the threads' values, so 32 threads at
    // 100 us each would show 3200.
    state.counters["p50_us"] = benchmark::Counter(us[us.size() / 2], benchmark::Counter::kAvgThreads);
    state.counters["p99_us"] = benchmark::Counter(us[us.size() * 99 / 100], benchmark::Counter::kAvgThreads);
  }
  state.SetItemsProcessed(state.iterations());
}

const std::vector<std::pair<std::string, std::string>> kHeaders = {{"Authorization", "Bearer bench"},
                                                                   {"User-Agent", "bench/1"}};

void BM_RestGet(benchmark::State& state) {
  // Created outside the timed calls, one for each thread, and reused for all of that thread's
  // requests.
  testing::HttpClient client(S().stand.port());
  Measure(state, [&] {
    return client.Do("GET", "/apis/test.vorn.io/v1/clusters/c1/items/web-1", "", kHeaders).status == 200;
  });
}

// Answered on the listener's I/O thread, without a hand-off to a worker.
void BM_RestGetFromCaches(benchmark::State& state) {
  testing::HttpClient client(S().stand.port());
  Measure(state, [&] { return client.Do("GET", "/apis/test.vorn.io/v1/clusters/c1/items", "", kHeaders).status == 200; });
}

void BM_RestPost(benchmark::State& state) {
  testing::HttpClient client(S().stand.port());
  // A copy, because kHeaders is constant and shared by the threads.
  auto headers = kHeaders;
  headers.emplace_back("Content-Type", "application/json");
  Measure(state, [&] { return client.Do("POST", "/apis/test.vorn.io/v1/clusters/c1/items", kBody, headers).status == 200; });
}

std::unique_ptr<fx::Items::Stub> NewStub() {
  // One connection per thread, as each REST client has its own.
  grpc::ChannelArguments args;
  // gRPC channels with the same target and arguments can share a connection within a process. An
  // argument that varies with the thread keeps them apart, and the mask keeps the hash in the
  // range of a non-negative int.
  args.SetInt("vorn.bench.connection", static_cast<int>(std::hash<std::thread::id>{}(std::this_thread::get_id()) & 0x7fffffff));
  return fx::Items::NewStub(grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(S().rpc->Port()),
                                                      grpc::InsecureChannelCredentials(), args));
}

void BM_GrpcGet(benchmark::State& state) {
  auto stub = NewStub();
  fx::GetItemRequest req;
  req.set_cluster("c1");
  req.set_name("web-1");
  Measure(state, [&] {
    // A ClientContext serves one call only, so it is made anew each time, while the request is
    // built once and reused.
    grpc::ClientContext ctx;
    ctx.AddMetadata("authorization", "Bearer bench");
    fx::Item out;
    return stub->GetItem(&ctx, req, &out).ok();
  });
}

void BM_GrpcPost(benchmark::State& state) {
  auto stub = NewStub();
  fx::CreateItemRequest req;
  req.set_cluster("c1");
  req.set_name("web-1");
  req.set_phase(fx::RUNNING);
  (*req.mutable_labels())["app"] = "web";
  (*req.mutable_labels())["tier"] = "front";
  req.set_note("a note");
  Measure(state, [&] {
    grpc::ClientContext ctx;
    ctx.AddMetadata("authorization", "Bearer bench");
    fx::Item out;
    return stub->CreateItem(&ctx, req, &out).ok();
  });
}

// The threads spend much of a call waiting on the network, so rates are taken from wall time
// rather than CPU time. Each benchmark runs twice, with 1 thread and with 32.
BENCHMARK(BM_RestGet)->UseRealTime()->Threads(1)->Threads(32);
BENCHMARK(BM_RestGetFromCaches)->UseRealTime()->Threads(1)->Threads(32);
BENCHMARK(BM_GrpcGet)->UseRealTime()->Threads(1)->Threads(32);
BENCHMARK(BM_RestPost)->UseRealTime()->Threads(1)->Threads(32);
BENCHMARK(BM_GrpcPost)->UseRealTime()->Threads(1)->Threads(32);

}  // namespace
}  // namespace vorn::portune::grpcgateway
