// CPU per listed edge unit: an unpaged list of N cached units through the
// service (the administrator's call, so no unit is filtered out), and the
// same list made ready as the REST gateway sends it, and as the gRPC door
// sends it (from the kept bytes, and serialized from the messages as it
// would without them). Two shapes of unit: as a
// REST create leaves it, and as a running unit the controller has filled in,
// with the metadata a real API server adds (managed fields among it).
// Run: build/pkg/portune/service/core/v1beta1/vorn_edgeunit_list_benchmark
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "pkg/domainobj/keys/testing/resolved_call.h"
#include "pkg/portune/biz/edgeunit/testing/fixed_units.h"
#include "pkg/portune/grpcserver/response_encoder.h"
#include "pkg/portune/service/core/v1beta1/edgeunit_service.h"
#include "pkg/utils/protojson/codec.h"

namespace vorn::portune::service::core::v1beta1 {
namespace {

namespace biz = ::vorn::portune::biz::edgeunit;
namespace kube = ::vorn::kubeclient;
namespace keys = ::vorn::domainobj::keys;

// A platform role's list never asks what workspaces hold.
class NoWorkspaces final : public integration::userresources::VisibleWorkspaceResources {
 public:
  absl::StatusOr<std::vector<integration::userresources::WorkspaceResource>> ListVisibleWorkspaceResources(
      const keys::CallContext&, int64_t, const std::vector<std::string>&) override {
    return absl::UnimplementedError("not asked in this benchmark");
  }
};

std::shared_ptr<const biz::EdgeUnit> Unit(int i, bool running) {
  auto u = std::make_shared<biz::EdgeUnit>();
  const std::string n = std::to_string(i);
  u->metadata.name = "bench-" + n;
  u->metadata.uid = "5f0c1a2b-3c4d-4e5f-8a9b-" + std::to_string(100000000000 + i);
  u->metadata.resource_version = std::to_string(734000 + i);
  u->metadata.generation = 1;
  u->metadata.creation_timestamp = kube::Time::FromSeconds(1700000000 + i);
  u->spec.cluster_ref = "bench-c" + n;
  u->spec.kubeedge_version = "v1.17.0";
  u->spec.manage_type = "internal";
  u->spec.replicas = 1;
  u->spec.cloud_core_protocol.cloudcore_host = "10.1.1.1";
  u->spec.cloud_core_protocol.protocol_types = std::vector<std::string>{"websocket", "quic"};
  u->spec.cloud_core_protocol.websocket_port = 30000;
  u->spec.cloud_core_protocol.quic_port = 30001;
  if (!running) return u;
  u->metadata.generation = 3;
  u->metadata.labels = {{"vorn.io/cluster", u->spec.cluster_ref}, {"vorn.io/managed-by", "stewel"}};
  u->metadata.annotations = {{"edgeunit.vorn.io/resource-policy-desc", R"({"zh":"small","en":"small"})"}};
  u->metadata.finalizers = {"edgeunit.vorn.io/finalizer"};
  u->metadata.managed_fields = kube::Json::parse(R"([
    {"manager":"portune","operation":"Update","apiVersion":"core.vorn.io/v1beta1","time":"2026-12-01T10:00:00Z",
     "fieldsType":"FieldsV1","fieldsV1":{"f:spec":{".":{},"f:clusterRef":{},"f:kubeedgeVersion":{},"f:replicas":{}}}},
    {"manager":"stewel","operation":"Update","apiVersion":"core.vorn.io/v1beta1","time":"2026-12-01T10:01:00Z",
     "fieldsType":"FieldsV1","fieldsV1":{"f:status":{".":{},"f:phase":{},"f:conditions":{}}},"subresource":"status"}])");
  u->spec.description = "edge unit of site " + n;
  u->spec.customize_repository = ::vorn::api::crds::core::v1beta1::CustomizeRepository{.helm_repo = "https://charts.example.test",
                                                         .registry = "registry.example.test",
                                                         .username = "robot",
                                                         .password = "secret",
                                                         .kubeedge_image_repository = "kubeedge"};
  u->status.phase = "Running";
  for (const char* reason : {"CloudCoreReady", "EdgeMeshReady", "AddonsReady"}) {
    u->status.conditions.push_back({.status = "True",
                                    .last_heartbeat_time = kube::Time::FromSeconds(1700000100),
                                    .last_transition_time = kube::Time::FromSeconds(1700000050),
                                    .reason = reason,
                                    .message = "component is healthy"});
  }
  u->status.total_nodes = u->status.available_nodes = 3;
  u->status.total_pods = u->status.available_pods = 12;
  u->status.addons = {{"cloudcore", {true, "v1.17.0"}}, {"edgemesh", {true, "v1.14.0"}}, {"metrics", {false, ""}}};
  return u;
}

biz::EdgeUnitServiceDeps Deps(int count, bool running) {
  std::vector<std::shared_ptr<const biz::EdgeUnit>> units;
  for (int i = 1; i <= count; ++i) units.push_back(Unit(i, running));
  return {.wscli = std::make_shared<NoWorkspaces>(),
          .edgeunit_informer = std::make_shared<biz::testing::FixedUnits>(std::move(units))};
}

keys::CallContext AdminCall() {
  keys::CallContext ctx;
  ctx.metadata.Add(keys::kIsPlatformRole, "true");
  ctx.metadata.Add(keys::kIsAdmin, "true");
  keys::testing::ResolveFromIdentityKeys(ctx);
  return ctx;
}

// What a list is made ready as.
enum class Door {
  kNone,       // the answer message only
  kRest,       // the REST JSON's pieces, from the texts the list gives
  kGrpc,       // the gRPC door's bytes, from the bytes the list gives
  kGrpcWhole,  // the gRPC door's bytes, serialized from the answer message
};

// Args: units, shape (0: as created, 1: running).
void ListUnitsOf(EdgeUnitService& svc, benchmark::State& state, Door door) {
  const int count = static_cast<int>(state.range(0));
  edgeunitpb::EdgeUnitListRequest req;
  req.set_page(-1);
  size_t bytes = 0;
  for (auto _ : state) {
    auto ctx = AdminCall();
    google::protobuf::Arena arena;
    auto* resp = google::protobuf::Arena::CreateMessage<edgeunitpb::EdgeUnitListResponse>(&arena);
    keys::KeptAnswer kept{.response = resp};
    if (door == Door::kRest) kept.form = keys::AnswerForm::kRestText;
    if (door == Door::kRest || door == Door::kGrpc) ctx.answer = &kept;
    const absl::Status st = svc.ListEdgeUnit(ctx, req, *resp);
    const size_t listed = kept.items_field ? kept.items.size() : static_cast<size_t>(resp->items_size());
    if (!st.ok() || listed != static_cast<size_t>(count)) {
      state.SkipWithError("list failed");
      return;
    }
    if (door == Door::kRest) {
      if (kept.items_field) {
        // The pieces the door sends: the text around the items, and the
        // items' own texts joined by commas.
        auto around = utils::protojson::EncodeRestAroundItems(*resp, kept.items_field);
        if (!around.ok()) std::abort();
        const std::vector<std::string_view> pieces = around->Pieces(kept.items);
        bytes = 0;
        for (std::string_view piece : pieces) bytes += piece.size();
        benchmark::DoNotOptimize(pieces.data());
      } else {
        std::string json;
        json.reserve(256);
        if (!utils::protojson::EncodeTo(*resp, utils::protojson::Profile::kRest, &json).ok()) std::abort();
        bytes = json.size();
        benchmark::DoNotOptimize(json.data());
      }
    } else if (door == Door::kGrpc || door == Door::kGrpcWhole) {
      std::string out;
      if (!grpcserver::EncodeResponse(*resp, kept, &out).ok()) std::abort();
      bytes = out.size();
      benchmark::DoNotOptimize(&out);
    }
    benchmark::DoNotOptimize(resp);
  }
  state.SetItemsProcessed(state.iterations() * count);
  if (door != Door::kNone) {
    state.counters["bytes_per_unit"] = benchmark::Counter(static_cast<double>(bytes) / count, benchmark::Counter::kAvgThreads);
  }
}

void ListUnits(benchmark::State& state, Door door) {
  EdgeUnitService svc(Deps(static_cast<int>(state.range(0)), state.range(1) != 0));
  ListUnitsOf(svc, state, door);
}

void BM_ListMessage(benchmark::State& state) { ListUnits(state, Door::kNone); }
void BM_ListRestJson(benchmark::State& state) { ListUnits(state, Door::kRest); }
void BM_ListGrpcKeptBytes(benchmark::State& state) { ListUnits(state, Door::kGrpc); }
void BM_ListGrpcSerialized(benchmark::State& state) { ListUnits(state, Door::kGrpcWhole); }

// Many lists at once through one service, as a busy server runs them: the
// units' answers and their kept texts are shared by the threads.
void BM_ListRestJsonAtOnce(benchmark::State& state) {
  static EdgeUnitService* shared = new EdgeUnitService(Deps(1000, false));
  ListUnitsOf(*shared, state, Door::kRest);
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int shape : {0, 1}) {
    for (int n : {20, 200, 1000}) b->Args({n, shape});
  }
  b->ArgNames({"units", "running"});
}

BENCHMARK(BM_ListMessage)->Apply(Sizes);
BENCHMARK(BM_ListRestJson)->Apply(Sizes);
BENCHMARK(BM_ListGrpcKeptBytes)->Apply(Sizes);
BENCHMARK(BM_ListGrpcSerialized)->Apply(Sizes);
BENCHMARK(BM_ListRestJsonAtOnce)->Args({1000, 0})->ArgNames({"units", "running"})->Threads(8)->UseRealTime();

}  // namespace
}  // namespace vorn::portune::service::core::v1beta1
