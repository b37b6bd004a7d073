// Encode and decode of a list answer of 100 objects (and a cached list of
// up to 1,000 written again and again): our REST profile against
// protobuf's own JSON utilities on the same message, and the REST form
// written from the wire bytes against the same form read by reflection.
#include <benchmark/benchmark.h>

#include "google/protobuf/util/json_util.h"
#include "pkg/utils/protojson/codec.h"
#include "pkg/utils/protojson/testdata/fixture3.pb.h"
#include "pkg/utils/protojson/wire_writer.h"

namespace vorn::utils::protojson {
namespace {

namespace fx = vorn::utils::protojson::testdata;

fx::UnitList MakeList(int units = 100) {
  fx::UnitList list;
  for (int i = 0; i < units; ++i) {
    fx::Unit* u = list.add_items();
    auto* meta = u->mutable_metadata();
    meta->set_name("edge-unit-" + std::to_string(i));
    meta->set_uid("5f0c1a2b-3c4d-4e5f-8a9b-" + std::to_string(100000000000 + i));
    meta->set_resourceversion(std::to_string(734000 + i));
    meta->set_generation(i + 1);
    meta->mutable_creationtimestamp()->set_timestamp(1700000000 + i);
    (*meta->mutable_labels())["vorn.io/app"] = "edge";
    // Keys as strings: a literal key longer than a short string's buffer
    // makes GCC warn of a read past it inside protobuf's map.
    (*meta->mutable_labels())[std::string("vorn.io/order-number")] = std::to_string(i);
    (*meta->mutable_annotations())[std::string("edgeunit.vorn.io/resource-policy-desc")] =
        R"({"zh":"small","en":"small"})";
    meta->set_cluster("member-" + std::to_string(i % 7));
    auto* spec = u->mutable_spec();
    spec->set_clusterref("member-" + std::to_string(i % 7));
    spec->set_replicas(i % 3 + 1);
    spec->set_enabled(i % 2 == 0);
    spec->add_host_ips("10.0.0." + std::to_string(i));
    spec->add_host_ips("10.0.1." + std::to_string(i));
    (*spec->mutable_labels())["zone"] = "z" + std::to_string(i % 4);
    spec->set_size(1ull << 40);
    spec->set_phase(fx::Running);
    auto* st = u->mutable_status();
    st->set_phase(fx::Running);
    for (int c = 0; c < 3; ++c) {
      auto* cond = st->add_conditions();
      cond->set_type(c == 0 ? "Ready" : c == 1 ? "CloudCoreReady" : "EdgeMeshReady");
      cond->set_status(fx::Running);
      cond->set_last_heartbeat_time(1700000000 + c);
      cond->set_message("component is healthy");
    }
  }
  list.mutable_pagination()->set_total(units);
  list.mutable_pagination()->set_page(1);
  list.mutable_pagination()->set_page_size(units);
  list.mutable_pagination()->set_pages(1);
  return list;
}

google::protobuf::util::JsonPrintOptions PrintOptions() {
  google::protobuf::util::JsonPrintOptions o;
  o.always_print_primitive_fields = true;
  return o;
}

void BM_EncodeOurs(benchmark::State& state) {
  const fx::UnitList list = MakeList();
  std::string out;
  for (auto _ : state) {
    out.clear();
    benchmark::DoNotOptimize(EncodeTo(list, Profile::kRest, &out));
  }
  state.SetBytesProcessed(state.iterations() * out.size());
}
BENCHMARK(BM_EncodeOurs);

// A cached list answered again and again: the same items in every call,
// each call writing into a text of its own.
void BM_EncodeCachedList(benchmark::State& state) {
  const fx::UnitList list = MakeList(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    benchmark::DoNotOptimize(EncodeTo(list, Profile::kRest, &out));
    bytes = out.size();
  }
  state.SetItemsProcessed(state.iterations() * list.items_size());
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_EncodeCachedList)->Arg(20)->Arg(1000)->ArgName("units");
BENCHMARK(BM_EncodeCachedList)->Arg(1000)->ArgName("units")->Threads(8)->UseRealTime();

// One object, as a get answers it.
void BM_EncodeOne(benchmark::State& state) {
  const fx::Unit unit = MakeList(1).items(0);
  for (auto _ : state) {
    std::string out;
    benchmark::DoNotOptimize(EncodeTo(unit, Profile::kRest, &out));
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_EncodeOne);

void BM_EncodeByReflection(benchmark::State& state) {
  const fx::UnitList list = MakeList();
  std::string out;
  for (auto _ : state) {
    out.clear();
    benchmark::DoNotOptimize(internal::EncodeByReflection(list, Profile::kRest, &out));
  }
  state.SetBytesProcessed(state.iterations() * out.size());
}
BENCHMARK(BM_EncodeByReflection);

// A list answer is a message just built, whose maps reflection has not read
// yet: each round writes a fresh copy (the copy is timed too, in both).
void EncodeFreshCopy(benchmark::State& state, bool by_reflection) {
  const fx::UnitList list = MakeList();
  std::string out;
  for (auto _ : state) {
    fx::UnitList copy = list;
    out.clear();
    benchmark::DoNotOptimize(by_reflection ? internal::EncodeByReflection(copy, Profile::kRest, &out)
                                           : EncodeTo(copy, Profile::kRest, &out));
  }
  state.SetBytesProcessed(state.iterations() * out.size());
}
void BM_EncodeFreshCopy(benchmark::State& state) { EncodeFreshCopy(state, false); }
void BM_EncodeFreshCopyByReflection(benchmark::State& state) { EncodeFreshCopy(state, true); }
BENCHMARK(BM_EncodeFreshCopy);
BENCHMARK(BM_EncodeFreshCopyByReflection);

void BM_EncodeProtobuf(benchmark::State& state) {
  const fx::UnitList list = MakeList();
  const auto options = PrintOptions();
  std::string out;
  for (auto _ : state) {
    out.clear();
    benchmark::DoNotOptimize(google::protobuf::util::MessageToJsonString(list, &out, options));
  }
  state.SetBytesProcessed(state.iterations() * out.size());
}
BENCHMARK(BM_EncodeProtobuf);

void BM_DecodeOurs(benchmark::State& state) {
  const std::string json = *Encode(MakeList(), Profile::kRest);
  for (auto _ : state) {
    fx::UnitList list;
    benchmark::DoNotOptimize(Decode(json, Profile::kRest, &list));
  }
  state.SetBytesProcessed(state.iterations() * json.size());
}
BENCHMARK(BM_DecodeOurs);

void BM_DecodeProtobuf(benchmark::State& state) {
  std::string json;
  (void)google::protobuf::util::MessageToJsonString(MakeList(), &json, PrintOptions());
  google::protobuf::util::JsonParseOptions options;
  options.ignore_unknown_fields = true;
  for (auto _ : state) {
    fx::UnitList list;
    benchmark::DoNotOptimize(google::protobuf::util::JsonStringToMessage(json, &list, options));
  }
  state.SetBytesProcessed(state.iterations() * json.size());
}
BENCHMARK(BM_DecodeProtobuf);

}  // namespace
}  // namespace vorn::utils::protojson
