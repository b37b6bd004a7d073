// The I/O contexts of a server, each run by a thread of its own that starts
// with its first connection, and the connections each one serves: a thread
// left without any for a while gives back what it holds for serving.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

namespace vorn::utils::httpserver {

// The connections of one I/O context, counted on its thread, and the timer
// that tells the thread it has been idle for a while.
struct ContextLoad {
  explicit ContextLoad(boost::asio::io_context& ioc) : idle(ioc) {}

  // On the context's thread.
  void Opened() { ++connections; }
  void Closed();

  std::atomic<int> connections{0};
  boost::asio::steady_timer idle;
};

class IoContexts {
 public:
  // `count` 0: one per core, at most 4.
  explicit IoContexts(int count);
  ~IoContexts();
  IoContexts(const IoContexts&) = delete;
  IoContexts& operator=(const IoContexts&) = delete;

  size_t size() const { return contexts_.size(); }
  boost::asio::io_context& at(size_t index) { return *contexts_[index]; }
  // Outlives the contexts' connections, as each holds it.
  const std::shared_ptr<ContextLoad>& Load(size_t index) const { return loads_[index]; }

  // Makes each context's own descriptors (epoll, eventfd), which it makes
  // for its first socket: made now, a full file table later cannot stop
  // accepting there. Each is kept from running out of work.
  void Prepare();
  // Starts the thread of a context, unless it runs or the contexts stop.
  void StartThread(size_t index);
  // Stops every context and waits for their threads.
  void Stop();

 private:
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> busy_;
  std::vector<std::shared_ptr<ContextLoad>> loads_;
  std::mutex threads_mu_;
  std::vector<std::thread> threads_;  // by context; started as needed
  bool stopped_ = false;
};

}  // namespace vorn::utils::httpserver
