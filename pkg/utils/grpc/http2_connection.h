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
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/functional/function_ref.h"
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
  class ABSL_LOCKABLE Lock : public absl::Mutex {
   public:
    void lock() ABSL_EXCLUSIVE_LOCK_FUNCTION();
    void unlock() ABSL_UNLOCK_FUNCTION() { absl::Mutex::Unlock(); }
  };
  // Holds a Lock for a scope.
  class ABSL_SCOPED_LOCKABLE Holding {
   public:
    explicit Holding(Lock& mu) ABSL_EXCLUSIVE_LOCK_FUNCTION(mu) : mu_(mu) { mu_.lock(); }
    ~Holding() ABSL_UNLOCK_FUNCTION() { mu_.unlock(); }
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;

   private:
    Lock& mu_;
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
      kLost,           // the connection failed, or its peer went, under the stream (failure says why)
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
  bool StartLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void FlushLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void ReadAvailableLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  bool TakeReadLocked(ssize_t n, int err) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  bool FeedLocked(size_t n) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void FinishReadLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void WriteFailedLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void DrainLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Lets the lock go for the wait and the first read.
  void PollOnceLocked(std::chrono::steady_clock::time_point deadline) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void BreakLocked(absl::Status why) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void Kick();
  void ForgetLocked(std::shared_ptr<Stream>& stream) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void WakeDueLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Waits until `done` holds or the connection fails, reading for all while
  // no one else does; true when the caller left or the deadline passed first.
  bool AwaitLocked(Stream& stream, absl::FunctionRef<bool()> done) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // The number of a PING whose answer comes after all the peer sent before
  // it got it: the one sent now, or the next when one is out; 0 if none
  // goes out.
  uint64_t PingLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // The session, the relay and AwaitLocked call back only from inside the
  // calls above, under the lock.
  void HeldByCaller() const ABSL_ASSERT_EXCLUSIVE_LOCK(mu_) {
#ifndef NDEBUG
    mu_.AssertHeld();
#endif
  }

  const int fd_;
  const int wake_fd_;
  mutable Lock mu_;
  nghttp2_session* session_ ABSL_GUARDED_BY(mu_) = nullptr;
  // Bytes the session produced that the socket did not take yet; out_[0]
  // is the connection's byte number out_base_. While writing_ is set, the
  // writer sends from it outside the lock, and nothing else changes it.
  std::string out_ ABSL_GUARDED_BY(mu_);
  size_t out_sent_ ABSL_GUARDED_BY(mu_) = 0;
  uint64_t out_base_ ABSL_GUARDED_BY(mu_) = 0;
  // The bytes up to here may have reached the peer: a stream whose first
  // byte lies past it, when the connection fails, never left.
  uint64_t offered_ ABSL_GUARDED_BY(mu_) = 0;
  // The socket took no more: what the peer sent before it went is read,
  // then the connection fails.
  bool write_failed_ ABSL_GUARDED_BY(mu_) = false;
  // Filled by whoever reads the socket: the reader (reading_ set), outside
  // the lock too, or a caller under the lock while there is no reader.
  const std::unique_ptr<uint8_t[]> in_;
  LongHeaderRelay relay_ ABSL_GUARDED_BY(mu_);
  // The block being fed, while it is, when the relay rewrote it.
  LongHeaderRelay::Block* long_block_ ABSL_GUARDED_BY(mu_) = nullptr;
  bool reading_ ABSL_GUARDED_BY(mu_) = false;
  bool writing_ ABSL_GUARDED_BY(mu_) = false;
  bool going_away_ ABSL_GUARDED_BY(mu_) = false;
  // Read without the lock by the pool.
  std::atomic<bool> takes_new_calls_{true};
  absl::Status broken_ ABSL_GUARDED_BY(mu_);
  std::vector<Stream*> streams_ ABSL_GUARDED_BY(mu_);
  // Callers waiting while another reads; the reader wakes each at its
  // deadline, and the poll it is in, if any, ends by `poll_until_`.
  std::vector<Stream*> parked_ ABSL_GUARDED_BY(mu_);
  bool in_poll_ ABSL_GUARDED_BY(mu_) = false;
  std::chrono::steady_clock::time_point poll_until_ ABSL_GUARDED_BY(mu_);
  // Streams whose callers left before the peer closed them.
  std::vector<std::shared_ptr<Stream>> orphans_ ABSL_GUARDED_BY(mu_);
  // PINGs sent and answered, in order. One is out at a time, and a few
  // while the peer sends no DATA (a peer counts PINGs that come too often);
  // one more is wanted when a stream asked for one while one was out.
  uint64_t pings_sent_ ABSL_GUARDED_BY(mu_) = 0;
  uint64_t pings_answered_ ABSL_GUARDED_BY(mu_) = 0;
  int pings_since_data_ ABSL_GUARDED_BY(mu_) = 0;
  bool ping_wanted_ ABSL_GUARDED_BY(mu_) = false;
};

}  // namespace vorn::utils::grpc
