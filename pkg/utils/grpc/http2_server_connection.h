// The state of one connection of the gRPC server and its streams, shared by
// the files that each do one job on it: the HTTP/2 callbacks, the gRPC
// request rules, the limits, the answers and the write loop. Only the
// session's own files include this.
#pragma once

#include <nghttp2/nghttp2.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "absl/synchronization/mutex.h"
#include "pkg/utils/grpc/http2_server_faults.h"
#include "pkg/utils/grpc/http2_server_idle_resets.h"
#include "pkg/utils/grpc/http2_server_resets.h"
#include "pkg/utils/grpc/http2_server_session.h"
#include "pkg/utils/grpc/long_header_relay.h"

namespace vorn::utils::grpc {

using SteadyTime = std::chrono::steady_clock::time_point;

// A "-bin" header carries bytes, sent in base64.
inline bool BinaryHeader(std::string_view name) {
  constexpr std::string_view kTail = "-bin";
  return name.size() >= kTail.size() && name.substr(name.size() - kTail.size()) == kTail;
}

struct ServerStream {
  int32_t id = 0;
  std::string method;       // ":path"
  std::string http_method;  // ":method"
  std::optional<std::string> content_type;
  std::optional<std::string> timeout;
  std::string encoding;
  MetadataEntries metadata;
  size_t header_bytes = 0;
  bool over_receiving = false;  // its fields would take the connection past its requests' bound
  std::string bad_binary_header;  // the first "-bin" header that was no base64
  std::string bad_binary_value;   // and its value
  std::string body;               // the DATA bytes: the framed request message
  size_t receiving = 0;           // of them, counted among the connection's requests still coming in
  std::chrono::system_clock::time_point deadline = std::chrono::system_clock::time_point::max();
  bool request_ended = false;
  bool refused = false;   // answered before its request was read; the rest is dropped
  bool answered = false;  // the service or the transport gave its answer
  bool closed = false;    // the stream is gone from the session
  bool dispatched = false;  // handed to the service
  bool reset_held = false;  // reset by the caller before its call let go of it
  bool failed = false;      // a fault reset it: nothing more of it is read or served
  // The answer being sent: its gRPC prefix, then its message.
  char prefix[5] = {};
  std::string out;
  size_t out_sent = 0;  // of the two together
  size_t OutSize() const { return sizeof(prefix) + out.size(); }
  // Bytes of the answer not yet handed to the write, counted among the
  // connection's held ones until sent or dropped.
  size_t held = 0;
  SteadyTime given;  // when the answer was given: the oldest are reset first
  MetadataEntries trailer;
  std::stop_source stop;
  std::optional<DeadlineWatch::Key> watched;
  // Its place among the requests still coming in, by when they must end.
  std::optional<std::list<std::pair<SteadyTime, int32_t>>::iterator> body_due;
};

// One refusal of a request, as the caller reads it.
struct Refusal {
  int http_status;
  absl::StatusCode code;
  std::string message;
};

class Http2ServerSession : public std::enable_shared_from_this<Http2ServerSession> {
 public:
  using tcp = boost::asio::ip::tcp;
  static constexpr size_t kReadChunk = 64 * 1024;
  // How far what a connection holds may drift from what the server's sum
  // last heard of it, while it holds any.
  static constexpr uint64_t kHeldReportStep = 16 * 1024;

  Http2ServerSession(std::shared_ptr<ServerShared> shared, std::shared_ptr<httpserver::ContextLoad> load,
                     tcp::socket socket);
  ~Http2ServerSession();

  // On the context's thread.
  void Start();
  void Retire();
  void Answer(ServerStream& stream, ServerAnswer answer);

  const std::string& peer() const { return peer_; }

 private:
  struct Callbacks;
  class Call;

  // The nghttp2 callbacks (http2_server_callbacks.cc).
  static const nghttp2_session_callbacks* CallbackTable();
  static nghttp2_data_source_read_callback AnswerReader();

  // Reading and handing requests over (http2_server_session.cc).
  void ReadMore();
  void OnRead(const boost::system::error_code& ec, size_t n);
  // Hands the waiting requests to the service while the connection takes
  // requests; on the context's thread.
  void DispatchWaiting();
  void Dispatch(const std::shared_ptr<ServerStream>& stream);
  std::shared_ptr<ServerStream> NextToDispatchLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Has the context's thread dispatch the waiting requests, if they may go.
  void PostDispatchLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void Lost();
  void RunStopsUnlocked();
  bool DoneLocked() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  bool EndsNowLocked() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  // The write loop (http2_server_write_loop.cc).
  // Sends what the session has to send, unless another thread is at it.
  void Flush();
  // Writes until nothing is left or the socket is full; the caller is the
  // writer.
  void WriteLoop() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void CollectLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Writes the stream bound into the first SETTINGS in `out_`.
  void AnnounceStreamBound() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void WaitWritable();

  // The gRPC request rules, under mu_ (http2_server_request_rules.cc).
  void RequestHeadersDone(ServerStream& s) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void RequestData(ServerStream& s, const uint8_t* data, size_t len) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void RequestEnded(ServerStream& s) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  // Answers, under mu_ (http2_server_answers.cc).
  void AnswerEarly(ServerStream& s, const Refusal& refusal) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void SubmitAnswer(ServerStream& s, ServerAnswer answer) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // The room a "grpc-message" value has beside `others` in one header block
  // the peer takes.
  size_t MessageRoomLocked(size_t others) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  // The limits (http2_server_limits.cc).
  void OnPing() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void SentFrame() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { answered_since_ping_ = true; }
  void StreamOpened(ServerStream& s) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void StreamGone(ServerStream& s) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void Unwatch(ServerStream& s) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // What the caller's resets cost (http2_server_resets.cc): a reset of an
  // unanswered stream, and the answer of a handed one, given or dropped.
  void PeerReset(ServerStream& s) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void CallLetGo(ServerStream& s) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // The request is whole, refused or gone: its bytes no longer count, nor
  // its time.
  void NoLongerReceiving(ServerStream& s) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void ReleaseReceiving(ServerStream& s) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void EndBodyDue(ServerStream& s) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // When the limits next have something to do; nothing when they wait for
  // nothing.
  std::optional<SteadyTime> NextLimitLocked() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void Hold(ServerStream& s, size_t bytes) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void Unhold(ServerStream& s, size_t bytes) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  uint64_t HeldLocked() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    return held_in_streams_ + out_.size() + in_write_;
  }
  // Tells the server's count what the connection holds now, and when its
  // reader last took some.
  void ReportHeldLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Past the server's bound or the connection's share of it.
  bool CrowdedLocked() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Crowded, a connection takes one request at a time, and only while it
  // holds nothing: a caller that takes nothing cannot pile answers up.
  bool TakesRequestsLocked() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Whether the reader took bytes the kernel held for it since the last look.
  void RefreshMovedLocked(SteadyTime now) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Once the reader has taken nothing for the grace: gives up what the
  // server asked of it, and what takes it past its share, oldest answers
  // first.
  void EnforceHeldLocked(SteadyTime now) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void FreeHeldLocked(uint64_t want) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Resets the streams whose request did not end in time.
  void EndSlowRequestsLocked(SteadyTime now) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // On the context's thread: (re)arms the timer of the limits.
  void ArmLimitsTimer();
  void OnLimitsTimer();
  void OnGiveUp();

  const std::shared_ptr<ServerShared> shared_;
  // The service, when it puts faults into the callbacks (tests); else null.
  CallbackFaults* const faults_;
  const std::shared_ptr<httpserver::ContextLoad> load_;
  tcp::socket socket_;  // touched on the context's thread only
  const std::string peer_;
  const int fd_;  // written by any writer; closed with socket_
  std::array<uint8_t, kReadChunk> read_buf_;
  boost::asio::steady_timer limits_timer_;  // on the context's thread only
  std::optional<SteadyTime> limits_timer_at_;  // likewise

  absl::Mutex mu_;
  nghttp2_session* session_ ABSL_GUARDED_BY(mu_) = nullptr;
  // Header fields longer than the library takes pass it as stand-ins; the
  // block being read holds their texts.
  LongHeaderRelay relay_ ABSL_GUARDED_BY(mu_);
  LongHeaderRelay::Block* long_block_ ABSL_GUARDED_BY(mu_) = nullptr;
  size_t preface_left_ ABSL_GUARDED_BY(mu_) = 24;  // of "PRI * HTTP/2.0…", which no frame is
  uint64_t unfed_ ABSL_GUARDED_BY(mu_) = 0;        // bytes of the reads the relay holds whole
  std::unordered_map<int32_t, std::shared_ptr<ServerStream>> streams_ ABSL_GUARDED_BY(mu_);
  std::vector<std::stop_source> to_stop_ ABSL_GUARDED_BY(mu_);
  std::string out_ ABSL_GUARDED_BY(mu_);  // frames not yet written
  size_t in_write_ ABSL_GUARDED_BY(mu_) = 0;  // bytes the writer sends unlocked
  bool writing_ ABSL_GUARDED_BY(mu_) = false;  // a thread writes, or waits for the socket to drain
  bool closed_ ABSL_GUARDED_BY(mu_) = false;
  bool end_after_write_ ABSL_GUARDED_BY(mu_) = false;
  uint64_t receiving_ ABSL_GUARDED_BY(mu_) = 0;  // bytes of requests still coming in
  // The socket is full and the writer waits for it to drain; meanwhile no
  // more is read, so a caller that does not read its answers cannot make
  // the connection hold more and more of them.
  bool write_blocked_ ABSL_GUARDED_BY(mu_) = false;
  bool read_paused_ ABSL_GUARDED_BY(mu_) = false;
  // Answer bytes given but not yet sent, of the streams.
  uint64_t held_in_streams_ ABSL_GUARDED_BY(mu_) = 0;
  // Its place in the server's count of held answers.
  HeldAnswers::Entry held_entry_;
  uint64_t reported_held_ ABSL_GUARDED_BY(mu_) = 0;
  SteadyTime reported_moved_ ABSL_GUARDED_BY(mu_);
  bool holding_ ABSL_GUARDED_BY(mu_) = false;  // held any at the last report
  // When the reader last took answer bytes, or the connection began to hold
  // some.
  SteadyTime moved_ ABSL_GUARDED_BY(mu_);
  bool out_has_data_ ABSL_GUARDED_BY(mu_) = false;   // `out_` holds DATA frames
  bool data_in_kernel_ ABSL_GUARDED_BY(mu_) = false;  // DATA written may wait in the kernel
  int last_outq_ ABSL_GUARDED_BY(mu_) = -1;           // the kernel's unsent bytes at the last look
  // Whole requests not yet handed to the service, in the order they came.
  std::deque<std::shared_ptr<ServerStream>> waiting_ ABSL_GUARDED_BY(mu_);
  int calls_running_ ABSL_GUARDED_BY(mu_) = 0;
  bool dispatch_posted_ ABSL_GUARDED_BY(mu_) = false;
  // Streams whose request is still coming in, by when it must have ended
  // (in order: one timeout for all).
  std::list<std::pair<SteadyTime, int32_t>> body_due_ ABSL_GUARDED_BY(mu_);
  // Ping strikes, reset when a frame of an answer goes out.
  std::optional<SteadyTime> last_ping_ ABSL_GUARDED_BY(mu_);
  int ping_strikes_ ABSL_GUARDED_BY(mu_) = 0;
  bool answered_since_ping_ ABSL_GUARDED_BY(mu_) = false;
  // The first SETTINGS, not yet collected, carries the stream bound the
  // session enforces itself.
  bool announce_stream_bound_ ABSL_GUARDED_BY(mu_) = false;
  EarlyResets early_resets_ ABSL_GUARDED_BY(mu_);
  IdleResetFilter idle_resets_ ABSL_GUARDED_BY(mu_);
};

}  // namespace vorn::utils::grpc
