// An empty unary call on loopback through the gRPC door and the whole call
// pipeline (handed to a worker, or answered on the RPC library's thread as a
// call answered from caches is), beside the same call to a plain generated
// gRPC service and the in-process entry the gateway uses. "cpu/call" is the whole process's CPU
// time (client and server) per call.
#include <benchmark/benchmark.h>
#include <time.h>

#include "grpcpp/create_channel.h"
#include "grpcpp/security/credentials.h"
#include "grpcpp/server_builder.h"
#include "pkg/portune/grpcserver/rpc_server.h"
#include "pkg/portune/grpcserver/testdata/fixture.grpc.pb.h"
#include "pkg/portune/grpcserver/testdata/fixture_service.h"

namespace vorn::portune::grpcserver {
namespace {

using namespace testfixture;

std::unique_ptr<CallPipeline> ServingPipeline() {
  auto pipeline = std::make_unique<CallPipeline>(PipelineOptions{.enable_audit = true,
                                                                 .audit_sink = std::make_shared<FakeAuditSink>(),
                                                                 .validator = {},
                                                                 .authorizer = std::make_shared<FakeAuthorizer>()});
  RegisterFixture(pipeline->Registry(), std::make_shared<FixtureHandlers>());
  pipeline->StartServing();
  return pipeline;
}

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// `call` makes one call on the stub with the context it is given.
template <class Call>
void Calls(benchmark::State& state, Call call) {
  const double cpu_start = ProcessCpuSeconds();
  for (auto _ : state) {
    grpc::ClientContext ctx;
    ctx.AddMetadata("authorization", "Bearer nobody");
    grpc::Status status = call(ctx);
    if (!status.ok()) {
      state.SkipWithError(status.error_message().c_str());
      return;
    }
  }
  // Each thread's share of the process's time; summed over the threads and
  // divided by all their calls.
  state.counters["cpu/call"] = benchmark::Counter((ProcessCpuSeconds() - cpu_start) / state.threads(),
                                                  benchmark::Counter::kAvgIterations);
}

void Ping(benchmark::State& state, fixture::NodeGroups::Stub& stub) {
  fixture::Empty request, response;
  Calls(state, [&](grpc::ClientContext& ctx) { return stub.Ping(&ctx, request, &response); });
}

class PlainNodeGroups final : public fixture::NodeGroups::Service {
  grpc::Status Ping(grpc::ServerContext*, const fixture::Empty*, fixture::Empty*) override { return grpc::Status::OK; }
};

// Servers live for the whole run, shared by the benchmark's threads.
struct DoorServer {
  std::unique_ptr<CallPipeline> pipeline = ServingPipeline();
  std::unique_ptr<RpcServer> server = std::move(*RpcServer::Listen(*pipeline, "127.0.0.1", 0));
  std::shared_ptr<grpc::Channel> channel =
      grpc::CreateChannel("127.0.0.1:" + std::to_string(server->Port()), grpc::InsecureChannelCredentials());
};

struct PlainServer {
  PlainServer() {
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(&service);
    server = builder.BuildAndStart();
    channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials());
  }
  PlainNodeGroups service;
  int port = 0;
  std::unique_ptr<grpc::Server> server;
  std::shared_ptr<grpc::Channel> channel;
};

void BM_GrpcDoorEmptyCall(benchmark::State& state) {
  static DoorServer door;
  auto stub = fixture::NodeGroups::NewStub(door.channel);
  Ping(state, *stub);
}
BENCHMARK(BM_GrpcDoorEmptyCall)->UseRealTime()->Threads(1)->Threads(8);

void BM_GrpcDoorCachedCall(benchmark::State& state) {
  static DoorServer door;
  auto stub = fixture::NodeGroups::NewStub(door.channel);
  fixture::SetNodeLabelsRequest request;
  fixture::Empty response;
  Calls(state, [&](grpc::ClientContext& ctx) { return stub->SetNodeLabels(&ctx, request, &response); });
}
BENCHMARK(BM_GrpcDoorCachedCall)->UseRealTime()->Threads(1)->Threads(8);

void BM_PlainGrpcEmptyCall(benchmark::State& state) {
  static PlainServer plain;
  auto stub = fixture::NodeGroups::NewStub(plain.channel);
  Ping(state, *stub);
}
BENCHMARK(BM_PlainGrpcEmptyCall)->UseRealTime()->Threads(1)->Threads(8);

void BM_InProcessEmptyCall(benchmark::State& state) {
  auto pipeline = ServingPipeline();
  fixture::Empty request;
  for (auto _ : state) {
    CallContext ctx;
    ctx.full_method = "/vorn.io.api.fixture.v1alpha1.NodeGroups/Ping";
    ctx.metadata.Add("authorization", "Bearer nobody");
    auto response = pipeline->Call(ctx, request);
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(BM_InProcessEmptyCall);

}  // namespace
}  // namespace vorn::portune::grpcserver
