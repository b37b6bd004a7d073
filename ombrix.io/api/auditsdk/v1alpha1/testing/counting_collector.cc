/*
 * Runs a gRPC server inside the process on a loopback port and counts the newlines in each batch
 * it receives. Handlers on gRPC's threads share the counters with the caller's threads under one
 * mutex. One condition variable serves both directions: it wakes waiting tests when a call arrives
 * or finishes, and wakes held calls on release. A call is under way from its arrival until its
 * delay ends, and only then are its lines added.
 */
#include "ombrix.io/api/auditsdk/v1alpha1/testing/counting_collector.h"

#include <algorithm>
#include <thread>

namespace ombrix::api::auditsdk::v1alpha1::testing {

CountingCollector::CountingCollector() {
  grpc::ServerBuilder builder;
  int port = 0;
  // Port 0 lets the system pick a free port; BuildAndStart writes it to port, so address_ can be
  // built only afterwards.
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(this);
  server_ = builder.BuildAndStart();
  address_ = "127.0.0.1:" + std::to_string(port);
}

CountingCollector::~CountingCollector() {
  // Held handlers wait without a time limit, and Shutdown's deadline cannot wake them, so they
  // must be released first.
  Release();
  server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
}

grpc::Status CountingCollector::BatchInsertAudits(grpc::ServerContext*,
                                                  const ::v1alpha1::batchaudit::BatchInsertAuditsRequest* req,
                                                  ::v1alpha1::batchaudit::BatchInsertAuditsResponse*) {
  // "a\nb\n" counts as 2 and "a\nb" as 1: a last line without a newline is not counted.
  const int64_t lines = std::count(req->audits().begin(), req->audits().end(), '\n');
  std::unique_lock lock(mu_);
  most_at_once_ = std::max(most_at_once_, ++under_way_);
  cv_.notify_all();
  cv_.wait(lock, [&] { return !held_; });
  if (delay_ > std::chrono::milliseconds(0)) {
    // The delay is copied under the lock and slept without it, so that calls can overlap and the
    // counters stay readable.
    const auto delay = delay_;
    lock.unlock();
    std::this_thread::sleep_for(delay);
    lock.lock();
  }
  --under_way_;
  records_ += lines;
  largest_ = std::max(largest_, lines);
  cv_.notify_all();
  return grpc::Status::OK;
}

int64_t CountingCollector::Records() {
  std::lock_guard lock(mu_);
  return records_;
}

int64_t CountingCollector::LargestCall() {
  std::lock_guard lock(mu_);
  return largest_;
}

int CountingCollector::MostAtOnce() {
  std::lock_guard lock(mu_);
  return most_at_once_;
}

int CountingCollector::UnderWay() {
  std::lock_guard lock(mu_);
  return under_way_;
}

bool CountingCollector::WaitForRecords(int64_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return records_ >= n; });
}

bool CountingCollector::WaitForUnderWay(int n, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return under_way_ >= n; });
}

void CountingCollector::SetDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  delay_ = delay;
}

void CountingCollector::Hold() {
  std::lock_guard lock(mu_);
  held_ = true;
}

void CountingCollector::Release() {
  {
    std::lock_guard lock(mu_);
    held_ = false;
  }
  cv_.notify_all();
}

}  // namespace ombrix::api::auditsdk::v1alpha1::testing
