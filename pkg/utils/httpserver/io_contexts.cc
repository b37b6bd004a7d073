#include "pkg/utils/httpserver/io_contexts.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include <boost/asio/ip/tcp.hpp>

#include "glog/logging.h"
#include "pkg/utils/httpserver/idle_thread_hook.h"
#include "pkg/utils/httpserver/usable_cores.h"

namespace vorn::utils::httpserver {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;

// How long an I/O thread left without connections waits for another before
// it gives back what it holds for serving.
constexpr auto kIdleIoThread = 1s;

// No exception leaves an I/O thread: a failure is logged and the thread goes
// on serving (the connection whose handler threw is gone with it).
void RunIo(net::io_context& ioc) {
  for (;;) {
    try {
      ioc.run();
      return;
    } catch (const std::exception& e) {
      LOG(ERROR) << "http I/O failed: " << e.what();
    } catch (...) {
      LOG(ERROR) << "http I/O failed";
    }
  }
}

}  // namespace

void ContextLoad::Closed() {
  if (--connections > 0) return;
  idle.expires_after(kIdleIoThread);
  idle.async_wait([this](boost::system::error_code ec) {
    if (!ec && connections == 0) RunIdleThreadHook();
  });
}

IoContexts::IoContexts(int count) {
  const int n = count > 0 ? count : std::clamp(UsableCores(), 1, 4);
  for (int i = 0; i < n; ++i) contexts_.push_back(std::make_unique<net::io_context>(1));
}

IoContexts::~IoContexts() { Stop(); }

void IoContexts::Prepare() {
  for (auto& ioc : contexts_) {
    net::ip::tcp::socket warm(*ioc);
    busy_.push_back(net::make_work_guard(*ioc));
    loads_.push_back(std::make_shared<ContextLoad>(*ioc));
  }
  threads_.resize(contexts_.size());
}

void IoContexts::StartThread(size_t index) {
  std::lock_guard lock(threads_mu_);
  if (stopped_ || threads_[index].joinable()) return;
  threads_[index] = std::thread([&ioc = *contexts_[index]] { RunIo(ioc); });
}

void IoContexts::Stop() {
  for (auto& ioc : contexts_) ioc->stop();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(threads_mu_);
    stopped_ = true;
    threads.swap(threads_);
  }
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
}

}  // namespace vorn::utils::httpserver
