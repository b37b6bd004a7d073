// Records a second from WriteAudit to an in-process audit service on
// loopback, by the number of batches allowed under way and the service's
// answer time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "ombrix.io/api/auditsdk/v1alpha1/audit.h"
#include "ombrix.io/api/auditsdk/v1alpha1/testing/counting_collector.h"

namespace ombrix::api::auditsdk::v1alpha1 {
namespace {

void BM_DeliverToCollector(benchmark::State& state) {
  testing::CountingCollector collector;
  collector.SetDelay(std::chrono::milliseconds(state.range(1)));
  BatchConfig config = DefaultConfig("vorn");
  config.host = collector.Address();
  config.max_in_flight = static_cast<int>(state.range(0));
  std::shared_ptr<ErrorQueue> errors;
  auto sdk = NewAuditSdk(config, [&](std::shared_ptr<ErrorQueue> q) {
    errors = q;
    std::thread([q] {
      while (q->Take()) {
      }
    }).detach();
  });
  if (!sdk.ok()) {
    state.SkipWithError(std::string(sdk.status().message()).c_str());
    return;
  }
  types::Context ctx;
  ctx.metadata.push_back({"audit", "vorn"});
  ctx.metadata.push_back({"x-real-ip", "10.0.0.7"});
  // Fits the queue, so a slow collector slows the round rather than dropping.
  constexpr int kPerRound = 10000;
  int64_t written = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPerRound; ++i) {
      Audit a;
      a.request_uri = "/apis/core.vorn.io/v1beta1/edgeunits/unit-" + std::to_string(i);
      a.verb = "Create";
      a.object_ref = {"unit-" + std::to_string(i), "edgeunits", "", "core.vorn.io", "v1beta1"};
      a.response_status.code = 200;
      (*sdk)->WriteAudit(ctx, std::move(a));
    }
    written += kPerRound;
    if (!collector.WaitForRecords(written, std::chrono::seconds(60))) {
      state.SkipWithError("records did not arrive");
      break;
    }
  }
  state.SetItemsProcessed(written);
  (*sdk)->CloseAudit();
  errors->Close();
}

// Arguments: batches under way at most, the service's answer time in ms.
BENCHMARK(BM_DeliverToCollector)
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({1, 5})
    ->Args({4, 5})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace ombrix::api::auditsdk::v1alpha1
