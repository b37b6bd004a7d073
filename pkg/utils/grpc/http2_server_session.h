// One accepted HTTP/2 connection of the gRPC server. Its I/O thread reads
// the socket and hands each whole request to the service; an answer is
// written by the thread that gives it, a worker's or the I/O thread's, one
// writer at a time and outside the session's lock, so that an answer from a
// worker wakes no other thread. What the socket cannot take at once is left
// to the I/O thread, which writes it when the socket drains.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "absl/synchronization/mutex.h"
#include "pkg/utils/grpc/deadline_watch.h"
#include "pkg/utils/grpc/held_answers.h"
#include "pkg/utils/grpc/server_call.h"

namespace vorn::utils::httpserver {
struct ContextLoad;
}

namespace vorn::utils::grpc {

struct ServerLimits {
  // Longest request message; a longer one ends RESOURCE_EXHAUSTED.
  uint32_t max_receive = 4 * 1024 * 1024;
  // Bytes of the requests one connection holds before the service has them
  // (header fields kept, messages still coming in or waiting for room); a
  // request that would take them past it ends RESOURCE_EXHAUSTED, so that
  // many open streams each sending part of a request cannot hold without
  // bound.
  uint64_t max_receiving = 64 * 1024 * 1024;
  // Bytes of one request's header fields, counted as HTTP/2 counts them,
  // as many as the REST door takes; a longer list refuses its stream alone.
  // The fields kept count among the connection's requests still coming in
  // until the request is handed to the service.
  uint32_t max_header_list = 1024 * 1024;
  // Streams a caller may have open at once on one connection, announced in
  // its SETTINGS; one past it is refused with REFUSED_STREAM. A hundred, the
  // least HTTP/2 asks a server to allow, is well past what one caller runs
  // at once through the service's own bound on its calls, and keeps what
  // one connection can make the server hold small. 0: none announced.
  uint32_t max_concurrent_streams = 100;
  // Answer bytes all connections hold for their callers, waiting for window
  // or being written, and what one connection may take of them. Past
  // either, the connection takes no more requests while it holds answers or
  // runs calls (its requests wait, counted among those still coming in);
  // once its reader has taken nothing for `held_answer_grace`, its answers
  // are reset with ENHANCE_YOUR_CALM, read by gRPC clients as
  // RESOURCE_EXHAUSTED, the least recently moved connection's first, until
  // the rest fits. 0: no bound.
  uint64_t max_held_answers = 64 * 1024 * 1024;
  uint64_t max_held_answers_per_connection = 16 * 1024 * 1024;
  std::chrono::milliseconds held_answer_grace{2000};
  // A request whose message has not ended this long after its headers is
  // reset.
  std::chrono::milliseconds read_body_timeout{60000};
};

// What every connection of one server shares.
struct ServerShared {
  ServerShared(UnaryService& s, ServerLimits l)
      : service(s), limits(l), held(l.max_held_answers, l.held_answer_grace) {}

  void CallTaken() { live_calls.fetch_add(1, std::memory_order_relaxed); }
  void CallReleased() {
    // The last one lets a waiting shutdown look again.
    if (live_calls.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      absl::MutexLock lock(&mu);
    }
  }
  // Waits until every call handed to the service has been let go of.
  void WaitCallsReleased() {
    absl::MutexLock lock(&mu);
    mu.Await(absl::Condition(
        +[](std::atomic<int>* n) { return n->load(std::memory_order_acquire) == 0; }, &live_calls));
  }

  UnaryService& service;
  const ServerLimits limits;
  DeadlineWatch deadlines;
  HeldAnswers held;

 private:
  absl::Mutex mu;
  std::atomic<int> live_calls{0};
};

class Http2ServerSession;

// Starts serving `socket` on its context's thread (which calls this).
// `load` counts the connection among its context's. The returned session
// lives while the connection or a call of it does.
std::shared_ptr<Http2ServerSession> StartServerSession(std::shared_ptr<ServerShared> shared,
                                                      std::shared_ptr<httpserver::ContextLoad> load,
                                                      boost::asio::ip::tcp::socket socket);

// Asks the connection to take no new calls: it ends once those it has are
// answered. Any thread.
void RetireServerSession(const std::shared_ptr<Http2ServerSession>& session);

}  // namespace vorn::utils::grpc
