// Accepting on a listening socket for a server whose connections are dealt
// out over its I/O contexts: each accepted socket goes to the next context,
// whose thread starts with its first connection. When the process runs out
// of descriptors, accepting pauses; the connection waiting first is taken
// with a spare descriptor and closed, so its client learns at once, and
// open connections are served on.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "pkg/utils/httpserver/io_contexts.h"
#include "pkg/utils/httpserver/spare_descriptors.h"

namespace vorn::utils::httpserver {

class AcceptLoop {
 public:
  // Runs on the context's own thread, `index` naming the context.
  using OnConnection = std::function<void(size_t index, boost::asio::ip::tcp::socket socket)>;

  // `acceptor` listens already and runs on context 0; `what` names the
  // server in log lines ("http", "grpc").
  AcceptLoop(IoContexts& contexts, boost::asio::ip::tcp::acceptor& acceptor, std::string what,
             OnConnection on_connection);

  // Starts accepting, and the accepting thread.
  void Start();
  // Any thread: no connection is taken from now on.
  void Stop();

 private:
  void Accept();
  void PauseAccepting(const boost::system::error_code& ec);

  IoContexts& contexts_;
  boost::asio::ip::tcp::acceptor& acceptor_;
  const std::string what_;
  const OnConnection on_connection_;
  std::atomic<bool> stopping_{false};
  // Touched by the accepting thread only.
  size_t next_context_ = 0;
  boost::asio::steady_timer pause_;
  // Two: the least a pipe takes.
  SpareDescriptors spare_{2};
  int64_t failures_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_line_;
};

}  // namespace vorn::utils::httpserver
