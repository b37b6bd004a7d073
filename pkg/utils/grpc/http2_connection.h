// One HTTP/2 connection to a gRPC server, shared by every thread calling
// through it. It has no thread of its own: a caller waiting for its answer
// reads the socket for all the streams, and wakes the caller whose answer
// came; when its own answer is in, it hands the reading to a waiting caller.
// So an answer wakes the thread that waits for it, and no other.
#pragma once

#include <chrono>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "pkg/utils/grpc/long_header_relay.h"

struct nghttp2_session;

namespace vorn::utils::grpc {

class Http2Connection {
  // absl's lock, so a waiter signalled while the lock is held joins the
  // lock's queue rather than waking only to block on it again. A caller
  // that finds it held tries again for a few microseconds before it
  // sleeps: it is held for one read's frames or one request's, shorter
  // than a sleep and a wake, which cost both threads more.
  class Lock : public absl::Mutex {
   public:
    void lock() ABSL_EXCLUSIVE_LOCK_FUNCTION();
    void unlock() ABSL_UNLOCK_FUNCTION() { absl::Mutex::Unlock(); }
  };

 public:
  struct Request {
    std::string_view path;
    std::string_view authority;
    // steady_clock::time_point::max(): none.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    // Sent as "grpc-timeout" when there is a deadline.
    std::string timeout_text;
    const std::vector<std::pair<std::string, std::string>>* metadata = nullptr;
    std::stop_token cancel;
    // The request message with its five-byte gRPC prefix.
    std::string body;
    // A longer answer message is cut off (the call ends RESOURCE_EXHAUSTED).
    uint32_t max_receive = 4 * 1024 * 1024;
  };

  struct Exchange {
    enum class End {
      kClosed,         // the stream ended: the fields below say how
      kRefused,        // the peer never took the stream, or it never left: safe to send again elsewhere
      kLost,           // the connection failed under the stream (failure says why)
      kEndedByCaller,  // the deadline passed or the caller left
    };
    End end = End::kClosed;
    absl::Status failure;
    int http_status = 0;
    std::optional<int> grpc_status;
    std::string grpc_message;  // as sent, percent-encoded
    std::string body;          // the answer's DATA bytes
    bool reset = false;        // the peer reset the stream
    uint32_t reset_code = 0;
    // The answer announced a message longer than max_receive.
    std::optional<uint64_t> too_long;
    // The answer's headers were longer than a caller takes.
    bool headers_too_large = false;
  };

  // Takes the connected non-blocking socket and starts the session.
  static absl::StatusOr<std::shared_ptr<Http2Connection>> Open(int fd);
  ~Http2Connection();
  Http2Connection(const Http2Connection&) = delete;
  Http2Connection& operator=(const Http2Connection&) = delete;

  // Runs one call on the calling thread.
  Exchange Call(const Request& request);

  // False once the connection failed or the peer asked for no new streams.
  bool TakesNewCalls() const;

 private:
  struct Stream;
  struct Callbacks;
  struct CancelStream;

  Http2Connection(int fd, int wake_fd);
  bool StartLocked();
  void FlushLocked();
  void ReadAvailableLocked();
  bool TakeReadLocked(ssize_t n, int err);
  bool FeedLocked(size_t n);
  void FinishReadLocked();
  void WriteFailedLocked();
  void DrainLocked();
  void PollOnceLocked(std::unique_lock<Lock>& lock, std::chrono::steady_clock::time_point deadline);
  void BreakLocked(absl::Status why);
  void Kick();
  void ForgetLocked(std::shared_ptr<Stream>& stream);
  void WakeDueLocked();

  const int fd_;
  const int wake_fd_;
  mutable Lock mu_;
  nghttp2_session* session_ = nullptr;
  // Bytes the session produced that the socket did not take yet; out_[0]
  // is the connection's byte number out_base_.
  std::string out_;
  size_t out_sent_ = 0;
  uint64_t out_base_ = 0;
  // The bytes up to here may have reached the peer: a stream whose first
  // byte lies past it, when the connection fails, never left.
  uint64_t offered_ = 0;
  // The socket took no more: what the peer sent before it went is read,
  // then the connection fails.
  bool write_failed_ = false;
  std::unique_ptr<uint8_t[]> in_;
  LongHeaderRelay relay_;
  // The block being fed, while it is, when the relay rewrote it.
  LongHeaderRelay::Block* long_block_ = nullptr;
  bool reading_ = false;
  bool writing_ = false;
  bool going_away_ = false;
  std::atomic<bool> takes_new_calls_{true};
  absl::Status broken_;
  std::vector<Stream*> streams_;
  // Callers waiting while another reads; the reader wakes each at its
  // deadline, and the poll it is in, if any, ends by `poll_until_`.
  std::vector<Stream*> parked_;
  bool in_poll_ = false;
  std::chrono::steady_clock::time_point poll_until_;
  // Streams whose callers left before the peer closed them.
  std::vector<std::shared_ptr<Stream>> orphans_;
};

}  // namespace vorn::utils::grpc
