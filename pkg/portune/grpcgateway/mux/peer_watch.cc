#include "pkg/portune/grpcgateway/mux/peer_watch.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace vorn::portune::grpcgateway::mux {
namespace {

using namespace std::chrono_literals;

// Often enough that a call ends well within a second of its client.
constexpr auto kLookEvery = 100ms;

struct Watched {
  const utils::httpserver::ResponseWriter* writer;
  std::stop_source* source;
};

class Watcher {
 public:
  static Watcher& Shared() {
    // Never destroyed: its thread may outlive every static.
    static Watcher* watcher = new Watcher();
    return *watcher;
  }

  void Add(const utils::httpserver::ResponseWriter* w, std::stop_source* s) {
    std::lock_guard lock(mu_);
    watched_.push_back({w, s});
    if (!started_) {
      started_ = true;
      std::thread([this] { Loop(); }).detach();
    }
    if (watched_.size() == 1) wake_.notify_one();
  }

  void Remove(const utils::httpserver::ResponseWriter* w) {
    std::lock_guard lock(mu_);
    for (size_t i = 0; i < watched_.size(); ++i) {
      if (watched_[i].writer == w) {
        watched_[i] = watched_.back();
        watched_.pop_back();
        return;
      }
    }
  }

 private:
  void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [&] { return !watched_.empty(); });
      // Under the lock: a call removed from the list is never looked at again.
      for (const Watched& w : watched_) {
        if (!w.source->stop_requested() && w.writer->PeerClosed()) w.source->request_stop();
      }
      wake_.wait_for(lock, kLookEvery, [] { return false; });
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::vector<Watched> watched_;
  bool started_ = false;
};

}  // namespace

PeerWatch::PeerWatch(const utils::httpserver::ResponseWriter& writer, std::stop_source source)
    : writer_(writer), source_(std::move(source)) {
  Watcher::Shared().Add(&writer_, &source_);
}

PeerWatch::~PeerWatch() { Watcher::Shared().Remove(&writer_); }

}  // namespace vorn::portune::grpcgateway::mux
