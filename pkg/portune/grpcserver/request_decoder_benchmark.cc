// The door's request decoder beside protobuf's parse alone, on requests
// the door takes every day: one with an object's metadata and its owner
// references, and the same with labels (a map, whose entries make the
// decoder read the wire again).
#include <benchmark/benchmark.h>

#include <string>

#include "pkg/portune/grpcserver/request_decoder.h"
#include "pkg/portune/grpcserver/testdata/fixture.pb.h"

namespace vorn::portune::grpcserver {
namespace {

using CreateNodeGroupRequest = vorn::io::api::fixture::v1alpha1::CreateNodeGroupRequest;

std::string Encoded(bool labels) {
  CreateNodeGroupRequest request;
  request.set_cluster("edge-1");
  auto& meta = *request.mutable_metadata();
  meta.set_name("group-a");
  meta.set_namespace_("default");
  meta.set_uid("0f6c2e1a-5b7d-4c8e-9a1f-3d2b4c5e6f70");
  meta.mutable_creationtimestamp()->set_timestamp(1766000000);
  for (int i = 0; i < 8; ++i) {
    auto& owner = *meta.add_ownerreferences();
    owner.set_apiversion("apps/v1");
    owner.set_kind("ReplicaSet");
    owner.set_name("owner-" + std::to_string(i));
    owner.set_controller(i == 0);
  }
  if (labels) {
    for (int i = 0; i < 8; ++i) (*meta.mutable_labels())["key-" + std::to_string(i)] = "value";
  }
  return request.SerializeAsString();
}

// range(0): labels or none; range(1): the decoder, or protobuf's parse.
void BM_DecodeRequest(benchmark::State& state) {
  const std::string bytes = Encoded(state.range(0) != 0);
  const bool decoder = state.range(1) != 0;
  for (auto _ : state) {
    CreateNodeGroupRequest request;
    if (decoder) {
      absl::Status st = DecodeRequest(bytes, &request);
      if (!st.ok()) state.SkipWithError(std::string(st.message()).c_str());
    } else {
      if (!request.ParseFromString(bytes)) state.SkipWithError("parse failed");
    }
    benchmark::DoNotOptimize(request);
  }
}
BENCHMARK(BM_DecodeRequest)->ArgNames({"labels", "decoder"})->ArgsProduct({{0, 1}, {0, 1}});

}  // namespace
}  // namespace vorn::portune::grpcserver
