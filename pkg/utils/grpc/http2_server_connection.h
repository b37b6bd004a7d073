// The state of one connection of the gRPC server and its streams, shared by
// the files that each do one job on it: the HTTP/2 callbacks, the gRPC
// request rules, the limits, the answers and the write loop. Only the
// session's own files include this.
#pragma once

#include <nghttp2/nghttp2.h>

#include <array>
#include <chrono>
#include <cstdint>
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
#include "pkg/utils/grpc/http2_server_idle_resets.h"
#include "pkg/utils/grpc/http2_server_resets.h"
#include "pkg/utils/grpc/http2_server_session.h"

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
  std::string bad_binary_header;  // the first "-bin" header that was no base64
  std::string bad_binary_value;   // and its value
  std::string body;               // the DATA bytes: the framed request message
  size_t receiving = 0;           // of them, counted among the connection's requests still coming in
  std::chrono::system_clock::time_point deadline = std::chrono::system_clock::time_point::max();
  bool request_ended = false;
  bool refused = false;   // answered before its request was read; the rest is dropped
  bool answered = false;  // the service or the transport gave its answer
  bool closed = false;    // the stream is gone from the session
  bool handed = false;    // to the service
  bool reset_held = false;  // reset by the caller before its call let go of it
  // The answer being sent: its gRPC prefix, then its message.
  char prefix[5] = {};
  std::string out;
  size_t out_sent = 0;  // of the two together
  size_t OutSize() const { return sizeof(prefix) + out.size(); }
  // Bytes of the answer not yet handed to the write, counted among the
  // connection's held ones until sent or dropped.
  size_t held = 0;
  SteadyTime moved;  // when the answer was given, or last sent a frame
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
  void Dispatch(const std::shared_ptr<ServerStream>& stream);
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
  // When the limits next have something to do; nothing when they wait for
  // nothing.
  std::optional<SteadyTime> NextLimitLocked() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void Hold(ServerStream& s, size_t bytes) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void Unhold(ServerStream& s, size_t bytes) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  uint64_t HeldLocked() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    return held_in_streams_ + out_.size() + in_write_;
  }
  // Past the held bound the streams whose answers have not moved for the
  // grace are ended, oldest first, until the rest fits.
  void EnforceHeldLocked(SteadyTime now) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Resets the streams whose request did not end in time.
  void EndSlowRequestsLocked(SteadyTime now) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Reads paused for held answers go on once they fit again; any thread.
  void HeldMayFit() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // On the context's thread: (re)arms the timer of the limits.
  void ArmLimitsTimer();
  void OnLimitsTimer();
  void ResumeReading();

  const std::shared_ptr<ServerShared> shared_;
  const std::shared_ptr<httpserver::ContextLoad> load_;
  tcp::socket socket_;  // touched on the context's thread only
  const std::string peer_;
  const int fd_;  // written by any writer; closed with socket_
  std::array<uint8_t, kReadChunk> read_buf_;
  boost::asio::steady_timer limits_timer_;  // on the context's thread only
  std::optional<SteadyTime> limits_timer_at_;  // likewise

  absl::Mutex mu_;
  nghttp2_session* session_ ABSL_GUARDED_BY(mu_) = nullptr;
  std::unordered_map<int32_t, std::shared_ptr<ServerStream>> streams_ ABSL_GUARDED_BY(mu_);
  // Whole requests read by the current read, handed to the service after it.
  std::vector<std::shared_ptr<ServerStream>> ready_ ABSL_GUARDED_BY(mu_);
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
  // Answer bytes given but not yet sent, of the streams; and whether they
  // passed the bound, which pauses reading too.
  uint64_t held_in_streams_ ABSL_GUARDED_BY(mu_) = 0;
  bool held_over_ ABSL_GUARDED_BY(mu_) = false;
  bool resume_posted_ ABSL_GUARDED_BY(mu_) = false;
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
