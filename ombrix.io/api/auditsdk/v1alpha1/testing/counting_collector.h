// An in-process audit service for tests and benchmarks: counts the records
// of each call without keeping them, tracks how many calls run at once, and
// can hold calls until released.
#pragma once

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "v1alpha1/batchaudit.grpc.pb.h"

namespace ombrix::api::auditsdk::v1alpha1::testing {

class CountingCollector final : public ::v1alpha1::batchaudit::BatchAudits::Service {
 public:
  CountingCollector();
  ~CountingCollector() override;

  std::string Address() const { return address_; }
  // Lines received in calls that were answered Ok.
  int64_t Records();
  // The most lines one call carried.
  int64_t LargestCall();
  // The most calls that were under way at once.
  int MostAtOnce();
  int UnderWay();
  // Waits (in real time, up to the limit) until `n` records arrived.
  bool WaitForRecords(int64_t n, std::chrono::milliseconds limit);
  // Waits until `n` calls are under way.
  bool WaitForUnderWay(int n, std::chrono::milliseconds limit);
  // Each call takes this long to answer (a collector that stores slowly).
  void SetDelay(std::chrono::milliseconds delay);
  // Calls wait after they arrive until Release.
  void Hold();
  void Release();

  grpc::Status BatchInsertAudits(grpc::ServerContext* ctx, const ::v1alpha1::batchaudit::BatchInsertAuditsRequest* req,
                                 ::v1alpha1::batchaudit::BatchInsertAuditsResponse* resp) override;

 private:
  std::unique_ptr<grpc::Server> server_;
  std::string address_;
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t records_ = 0;
  int64_t largest_ = 0;
  int under_way_ = 0;
  int most_at_once_ = 0;
  bool held_ = false;
  std::chrono::milliseconds delay_{0};
};

}  // namespace ombrix::api::auditsdk::v1alpha1::testing
