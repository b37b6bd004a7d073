#include "pkg/utils/httpserver/accept_loop.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <utility>

#include <boost/asio/post.hpp>

#include "glog/logging.h"

namespace vorn::utils::httpserver {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// How long accepting pauses when the process has no descriptor left, and how
// often such failures are logged.
constexpr auto kAcceptPause = 100ms;
constexpr auto kLogInterval = 10s;

bool OutOfDescriptors(const boost::system::error_code& ec) {
  return ec == net::error::no_descriptors || ec.value() == ENFILE || ec == net::error::no_buffer_space ||
         ec == net::error::no_memory;
}

}  // namespace

AcceptLoop::AcceptLoop(IoContexts& contexts, tcp::acceptor& acceptor, std::string what, OnConnection on_connection)
    : contexts_(contexts),
      acceptor_(acceptor),
      what_(std::move(what)),
      on_connection_(std::move(on_connection)),
      pause_(contexts.at(0)) {}

void AcceptLoop::Start() {
  Accept();
  // A context's thread starts with its first connection: a listener that
  // is never busy keeps one thread, the one that accepts.
  contexts_.StartThread(0);
}

void AcceptLoop::Stop() {
  stopping_ = true;
  net::post(contexts_.at(0), [this] {
    boost::system::error_code ec;
    acceptor_.close(ec);
    pause_.cancel();
  });
}

void AcceptLoop::Accept() {
  // Connections are dealt out over the threads; each has a context of its
  // own, so a connection's steps stay on one thread and wake no other.
  const size_t index = next_context_++ % contexts_.size();
  auto& ioc = contexts_.at(index);
  try {
    acceptor_.async_accept(ioc.get_executor(), [this, index](boost::system::error_code ec, tcp::socket socket) {
      if (ec) {
        if (ec == net::error::operation_aborted) return;
        if (OutOfDescriptors(ec)) return PauseAccepting(ec);
        LOG(WARNING) << what_ << " accept failed: " << ec.message();
      } else {
        try {
          socket.set_option(tcp::no_delay(true), ec);
          if (!stopping_) contexts_.StartThread(index);
          on_connection_(index, std::move(socket));
        } catch (const std::exception& e) {
          // That connection only; accepting goes on.
          LOG(ERROR) << what_ << " connection dropped: " << e.what();
        }
      }
      if (!stopping_) Accept();
    });
  } catch (const boost::system::system_error& e) {
    // Starting an accept can need descriptors of its own; without them the
    // loop would end here for good.
    PauseAccepting(e.code());
  }
}

// Accepting again at once would fail again at once: the spares go, the
// connection waiting first is taken with one and closed (its client learns
// at once), and accepting resumes after a pause once the spares can be
// taken back. Open connections are served on.
void AcceptLoop::PauseAccepting(const boost::system::error_code& ec) {
  ++failures_;
  if (spare_.held()) {
    spare_.Release();
    const int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  const auto now = std::chrono::steady_clock::now();
  if (!last_line_ || now - *last_line_ >= kLogInterval) {
    last_line_ = now;
    LOG(WARNING) << what_ << " accept failed: " << ec.message() << " (" << std::exchange(failures_, 0)
                 << " times since the last such line); accepting pauses "
                 << std::chrono::duration_cast<std::chrono::milliseconds>(kAcceptPause).count()
                 << " ms each time, open connections are served on";
  }
  pause_.expires_after(kAcceptPause);
  pause_.async_wait([this, ec](boost::system::error_code wait_ec) {
    if (wait_ec || stopping_) return;
    if (!spare_.Take()) return PauseAccepting(ec);
    Accept();
  });
}

}  // namespace vorn::utils::httpserver
