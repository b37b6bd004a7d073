#include "pkg/utils/grpc/http2_connection.h"

#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstring>

#include "absl/strings/str_cat.h"
#include "pkg/utils/grpc/errno_text.h"
#include "pkg/utils/grpc/message_prefix.h"
#include "pkg/utils/grpc/nghttp2_header.h"
#include "pkg/utils/httpserver/usable_cores.h"

namespace vorn::utils::grpc {
namespace {

constexpr size_t kReadChunk = 256 * 1024;
// Large enough that an answer up to the receive limit flows without waiting
// for window updates.
constexpr int32_t kStreamWindow = 8 * 1024 * 1024;
constexpr int32_t kConnectionWindow = 64 * 1024 * 1024;
constexpr uint32_t kMaxFrame = 1024 * 1024;
// Frames the session produced are written in batches of at most this much.
constexpr size_t kWriteBatch = 1024 * 1024;
// The header list a caller takes, as the peers' clients do.
constexpr uint32_t kMaxHeaderList = LongHeaderRelay::kMostHeld;
// The relay writes held blocks again in frames of 16 KiB; it holds 32 MiB
// at most.
constexpr size_t kMaxContinuations = 2048 + 1;
// PINGs sent while the peer sends no DATA: the peers' servers count a PING
// that comes within minutes of the one before as a strike, unless they sent
// data between, and end the connection at the third.
constexpr int kPingsWithoutData = 2;

// How the peers' clients word a connection that went under their calls.
absl::Status Lost() { return absl::UnavailableError("error reading from server: EOF"); }
absl::Status Closing() { return absl::UnavailableError("transport is closing"); }
absl::Status Draining() { return absl::UnavailableError("the connection is draining"); }

// The stream ended as cancelled on the peer's side: its status, or its
// reset where it sent none.
bool CancelledByPeer(const Http2Connection::Exchange& e) {
  if (e.grpc_status) return *e.grpc_status == static_cast<int>(absl::StatusCode::kCancelled);
  return e.reset && e.reset_code == NGHTTP2_CANCEL;
}

bool ParseInt(std::string_view text, int* out) {
  const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return err == std::errc() && end == text.data() + text.size();
}

// Tries of a held lock before sleeping on it; none on one usable core,
// where the holder cannot run meanwhile.
int LockTries() {
  static const int tries = httpserver::UsableCores() > 1 ? 150 : 0;
  return tries;
}

}  // namespace

void Http2Connection::Lock::lock() {
  const int tries = LockTries();
  for (int i = 0; i < tries; ++i) {
    if (absl::Mutex::TryLock()) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  absl::Mutex::Lock();
}

// Touched under the connection's lock only.
struct Http2Connection::Stream {
  // Null once the caller left: the stream then only waits for its reset.
  const Request* request = nullptr;
  uint32_t max_receive = 0;
  int32_t id = -1;
  size_t sent = 0;
  // The connection's byte number of the stream's first frame, once written.
  uint64_t wire_start = UINT64_MAX;
  Exchange exchange;
  bool closed = false;
  bool headers_seen = false;
  bool cancel_seen = false;
  // The PING whose answer it waits for, if any.
  uint64_t ping = 0;
  absl::CondVar wake;
};

struct Http2Connection::Callbacks {
  static Stream* StreamOf(nghttp2_session* session, int32_t id) {
    return static_cast<Stream*>(nghttp2_session_get_stream_user_data(session, id));
  }

  static int OnHeader(nghttp2_session* session, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                      const uint8_t* value, size_t valuelen, uint8_t /*flags*/, void* self) {
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    Stream* s = StreamOf(session, frame->hd.stream_id);
    if (s == nullptr) return 0;
    s->headers_seen = true;
    const std::string_view n(reinterpret_cast<const char*>(name), namelen);
    const std::string_view v(reinterpret_cast<const char*>(value), valuelen);
    auto* c = static_cast<Http2Connection*>(self);
    c->HeldByCaller();
    if (c->long_block_ != nullptr && c->long_block_->stream_id == frame->hd.stream_id) {
      if (c->long_block_->too_large && !s->exchange.headers_too_large) {
        s->exchange.headers_too_large = true;
        if (s->request != nullptr) nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, s->id, NGHTTP2_FRAME_SIZE_ERROR);
      }
      if (std::string* text = LongHeaderRelay::ValueOf(*c->long_block_, v)) {
        if (n == "grpc-message") s->exchange.grpc_message = std::move(*text);
        return 0;
      }
    }
    if (n == ":status") {
      int code = 0;
      if (ParseInt(v, &code)) s->exchange.http_status = code;
    } else if (n == "grpc-status") {
      int code = 0;
      if (ParseInt(v, &code)) s->exchange.grpc_status = code;
    } else if (n == "grpc-message") {
      s->exchange.grpc_message.assign(v);
    }
    return 0;
  }

  static int OnData(nghttp2_session* session, uint8_t /*flags*/, int32_t id, const uint8_t* data, size_t len,
                    void* /*self*/) {
    Stream* s = StreamOf(session, id);
    if (s == nullptr || s->request == nullptr || s->exchange.too_long) return 0;
    std::string& body = s->exchange.body;
    body.append(reinterpret_cast<const char*>(data), len);
    if (body.size() < kMessagePrefixBytes) return 0;
    const uint64_t announced = ReadMessagePrefix(body.data()).length;
    // A unary answer is one message; anything beyond the limit is not read.
    if (announced > s->max_receive || body.size() > uint64_t{s->max_receive} + kMessagePrefixBytes) {
      s->exchange.too_long = std::max<uint64_t>(announced, body.size() - kMessagePrefixBytes);
      body.clear();
      body.shrink_to_fit();
      nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
    } else if (body.capacity() < announced + kMessagePrefixBytes) {
      body.reserve(announced + kMessagePrefixBytes);
    }
    return 0;
  }

  static int OnStreamClose(nghttp2_session* session, int32_t id, uint32_t error_code, void* self) {
    Stream* s = StreamOf(session, id);
    if (s == nullptr) return 0;
    if (s->request == nullptr) {
      auto* c = static_cast<Http2Connection*>(self);
      c->HeldByCaller();
      auto& orphans = c->orphans_;
      orphans.erase(std::find_if(orphans.begin(), orphans.end(), [s](const auto& o) { return o.get() == s; }));
      return 0;
    }
    s->closed = true;
    if (error_code != NGHTTP2_NO_ERROR) {
      s->exchange.reset = true;
      s->exchange.reset_code = error_code;
    }
    s->wake.Signal();
    return 0;
  }

  // Where the stream's first frame starts among the connection's bytes.
  static int BeforeFrameSend(nghttp2_session* session, const nghttp2_frame* frame, void* self) {
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    Stream* s = StreamOf(session, frame->hd.stream_id);
    if (s == nullptr || s->wire_start != UINT64_MAX) return 0;
    const auto* c = static_cast<const Http2Connection*>(self);
    c->HeldByCaller();
    s->wire_start = c->out_base_ + c->out_.size();
    return 0;
  }

  static int OnFrame(nghttp2_session* session, const nghttp2_frame* frame, void* self) {
    auto* c = static_cast<Http2Connection*>(self);
    c->HeldByCaller();
    if (frame->hd.type == NGHTTP2_DATA) {
      c->pings_since_data_ = 0;
      return 0;
    }
    if (frame->hd.type == NGHTTP2_GOAWAY) {
      c->going_away_ = true;
      c->takes_new_calls_.store(false, std::memory_order_relaxed);
    } else if (frame->hd.type == NGHTTP2_PING && (frame->hd.flags & NGHTTP2_FLAG_ACK) != 0 &&
               c->pings_answered_ < c->pings_sent_) {
      ++c->pings_answered_;
      if (c->ping_wanted_) {
        c->ping_wanted_ = false;
        ++c->pings_sent_;
        // Out with the reader's next write; one not sent counts as answered,
        // and its waiters go by what they know.
        if (c->pings_since_data_ < kPingsWithoutData && nghttp2_submit_ping(session, NGHTTP2_FLAG_NONE, nullptr) == 0) {
          ++c->pings_since_data_;
        } else {
          ++c->pings_answered_;
        }
      }
    } else {
      return 0;
    }
    for (Stream* s : c->streams_) {
      if (s->ping != 0) s->wake.Signal();
    }
    return 0;
  }

  static ssize_t ReadBody(nghttp2_session* session, int32_t id, uint8_t* buf, size_t length, uint32_t* flags,
                          nghttp2_data_source* /*source*/, void* /*self*/) {
    Stream* s = StreamOf(session, id);
    // The caller gave up: the stream is being reset.
    if (s == nullptr || s->request == nullptr) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    const std::string& body = s->request->body;
    const size_t n = std::min(length, body.size() - s->sent);
    std::memcpy(buf, body.data() + s->sent, n);
    s->sent += n;
    if (s->sent == body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  static const nghttp2_session_callbacks* Get() {
    static const nghttp2_session_callbacks* callbacks = [] {
      nghttp2_session_callbacks* cb = nullptr;
      nghttp2_session_callbacks_new(&cb);
      nghttp2_session_callbacks_set_on_header_callback(cb, &OnHeader);
      nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, &OnData);
      nghttp2_session_callbacks_set_on_stream_close_callback(cb, &OnStreamClose);
      nghttp2_session_callbacks_set_on_frame_recv_callback(cb, &OnFrame);
      nghttp2_session_callbacks_set_before_frame_send_callback(cb, &BeforeFrameSend);
      return cb;
    }();
    return callbacks;
  }
};

absl::StatusOr<std::shared_ptr<Http2Connection>> Http2Connection::Open(int fd) {
  const int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd < 0) {
    const int err = errno;
    ::close(fd);
    return absl::UnavailableError(absl::StrCat("eventfd: ", ErrnoText(err)));
  }
  std::shared_ptr<Http2Connection> c(new Http2Connection(fd, wake_fd));
  Holding held(c->mu_);
  if (!c->StartLocked()) return c->broken_;
  return c;
}

Http2Connection::Http2Connection(int fd, int wake_fd) : fd_(fd), wake_fd_(wake_fd), in_(new uint8_t[kReadChunk]) {}

Http2Connection::~Http2Connection() {
  if (session_ != nullptr) nghttp2_session_del(session_);
  ::close(fd_);
  ::close(wake_fd_);
}

bool Http2Connection::StartLocked() {
  nghttp2_option* option = nullptr;
  if (nghttp2_option_new(&option) != 0) {
    BreakLocked(absl::UnavailableError("cannot start an HTTP/2 session"));
    return false;
  }
  nghttp2_option_set_max_continuations(option, kMaxContinuations);
  const int rc = nghttp2_session_client_new2(&session_, Callbacks::Get(), this, option);
  nghttp2_option_del(option);
  if (rc != 0) {
    session_ = nullptr;
    BreakLocked(absl::UnavailableError("cannot start an HTTP/2 session"));
    return false;
  }
  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<uint32_t>(kStreamWindow)},
      {NGHTTP2_SETTINGS_MAX_FRAME_SIZE, kMaxFrame},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, kMaxHeaderList},
  };
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
  nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kConnectionWindow);
  FlushLocked();
  return broken_.ok();
}

bool Http2Connection::TakesNewCalls() const { return takes_new_calls_.load(std::memory_order_relaxed); }

void Http2Connection::Kick() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof(one));
}

void Http2Connection::BreakLocked(absl::Status why) {
  if (!broken_.ok()) return;
  broken_ = std::move(why);
  takes_new_calls_.store(false, std::memory_order_relaxed);
  for (Stream* s : streams_) s->wake.Signal();
  Kick();
}

void Http2Connection::FlushLocked() {
  // One caller writes at a time, outside the lock: frames the others queue
  // meanwhile go out with its next write.
  if (writing_ || write_failed_) return;
  writing_ = true;
  while (broken_.ok()) {
    if (out_sent_ == out_.size()) {
      out_base_ += out_.size();
      out_.clear();
      out_sent_ = 0;
      while (out_.size() < kWriteBatch) {
        const uint8_t* data = nullptr;
        const ssize_t n = nghttp2_session_mem_send(session_, &data);
        if (n < 0) {
          BreakLocked(Closing());
          break;
        }
        if (n == 0) break;
        out_.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
      }
      if (out_.empty() || !broken_.ok()) break;
    }
    // Nothing else changes out_ while writing_ is set.
    offered_ = out_base_ + out_.size();
    const char* const unsent = out_.data() + out_sent_;
    const size_t unsent_size = out_.size() - out_sent_;
    mu_.unlock();
    const ssize_t w = ::send(fd_, unsent, unsent_size, MSG_DONTWAIT | MSG_NOSIGNAL);
    const int err = w < 0 ? errno : 0;
    mu_.lock();
    if (w > 0) {
      out_sent_ += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && err == EINTR) continue;
    if (w < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
      offered_ = out_base_ + out_sent_;
      // The reader, if any, must add the socket's writability to its wait.
      if (reading_) Kick();
      break;
    }
    offered_ = out_base_ + out_sent_;
    writing_ = false;
    WriteFailedLocked();
    return;
  }
  writing_ = false;
}

// The peer is gone, or going: it may have said which streams it took (a
// GOAWAY) before it went, so what it sent is read before the connection
// fails. Only a reader reads: with one, it does this at once.
void Http2Connection::WriteFailedLocked() {
  write_failed_ = true;
  takes_new_calls_.store(false, std::memory_order_relaxed);
  if (reading_) {
    Kick();
  } else {
    DrainLocked();
  }
}

void Http2Connection::DrainLocked() {
  while (broken_.ok()) {
    const ssize_t n = ::recv(fd_, in_.get(), kReadChunk, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || !FeedLocked(static_cast<size_t>(n))) break;
  }
  BreakLocked(Lost());
}

bool Http2Connection::FeedLocked(size_t n) {
  const absl::Status relayed = relay_.Take(
      std::string_view(reinterpret_cast<const char*>(in_.get()), n),
      [this](std::string_view bytes, LongHeaderRelay::Block* block) {
        HeldByCaller();
        long_block_ = block;
        const ssize_t used =
            nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        long_block_ = nullptr;
        if (used < 0) BreakLocked(Closing());
        return used >= 0;
      });
  if (!relayed.ok()) BreakLocked(relayed);
  return broken_.ok();
}

// Feeds what one read returned to the session; false once the
// connection is broken.
bool Http2Connection::TakeReadLocked(ssize_t n, int err) {
  if (n > 0) return FeedLocked(static_cast<size_t>(n));
  if (n < 0 && (err == EINTR || err == EAGAIN || err == EWOULDBLOCK)) return true;
  // The end of the stream, or a reset one.
  BreakLocked(Lost());
  return false;
}

void Http2Connection::ReadAvailableLocked() {
  while (broken_.ok()) {
    const ssize_t n = ::recv(fd_, in_.get(), kReadChunk, MSG_DONTWAIT);
    const int err = n < 0 ? errno : 0;
    if (!TakeReadLocked(n, err)) return;
    if (n < 0 && err == EINTR) continue;
    // A short read drained the socket; skip the read that would say so.
    if (n < 0 || static_cast<size_t>(n) < kReadChunk) break;
  }
  FinishReadLocked();
}

void Http2Connection::FinishReadLocked() {
  FlushLocked();
  if (broken_.ok() && write_failed_) DrainLocked();
  if (broken_.ok() && !nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_)) {
    BreakLocked(Closing());
  }
}

void Http2Connection::PollOnceLocked(std::chrono::steady_clock::time_point deadline) {
  const bool want_write = !write_failed_ && (out_sent_ < out_.size() || nghttp2_session_want_write(session_));
  pollfd fds[2] = {{.fd = fd_, .events = static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), .revents = 0},
                   {.fd = wake_fd_, .events = POLLIN, .revents = 0}};
  // The poll ends by the reader's deadline and by those of the callers
  // parked behind it, whom it wakes then.
  for (const Stream* s : parked_) deadline = std::min(deadline, s->request->deadline);
  in_poll_ = true;
  poll_until_ = deadline;
  int timeout_ms = -1;
  if (deadline != std::chrono::steady_clock::time_point::max()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    timeout_ms = static_cast<int>(std::clamp<int64_t>(left.count(), 0, 1 << 30));
  }
  // Only the reader reads the socket, so the wait and the first read need
  // not keep the callers who are sending out.
  mu_.unlock();
  const int ready = ::poll(fds, 2, timeout_ms);
  ssize_t n = -1;
  int err = EAGAIN;
  if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
    n = ::recv(fd_, in_.get(), kReadChunk, MSG_DONTWAIT);
    err = n < 0 ? errno : 0;
  }
  mu_.lock();
  in_poll_ = false;
  WakeDueLocked();
  if (ready <= 0) return;
  if (fds[1].revents & POLLIN) {
    uint64_t drained = 0;
    [[maybe_unused]] const ssize_t r = ::read(wake_fd_, &drained, sizeof(drained));
  }
  if (!broken_.ok()) return;
  if (n >= 0 || err != EAGAIN) {
    if (!TakeReadLocked(n, err)) return;
    if (n > 0 && static_cast<size_t>(n) == kReadChunk) {
      ReadAvailableLocked();
      return;
    }
    FinishReadLocked();
    return;
  }
  if (fds[0].revents & POLLOUT) FlushLocked();
  if (broken_.ok() && write_failed_) DrainLocked();
}

// Wakes the parked callers whose deadline passed, and parks them no more:
// the next poll's end leaves them out.
void Http2Connection::WakeDueLocked() {
  if (parked_.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(parked_, [&](Stream* s) {
    if (now < s->request->deadline) return false;
    s->wake.Signal();
    return true;
  });
}

void Http2Connection::ForgetLocked(std::shared_ptr<Stream>& stream) {
  streams_.erase(std::find(streams_.begin(), streams_.end(), stream.get()));
  if (!stream->closed && broken_.ok()) {
    // The session may still speak of the stream until its reset is out; it
    // stays with the connection until then, and nothing of it points at the
    // caller any more.
    stream->request = nullptr;
    const int32_t id = stream->id;
    orphans_.push_back(std::move(stream));
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
    FlushLocked();
  }
  // Whoever waits next reads for the others.
  if (!reading_ && !parked_.empty()) parked_.front()->wake.Signal();
}

struct Http2Connection::CancelStream {
  Http2Connection* connection;
  std::shared_ptr<Stream> stream;
  void operator()() const {
    Holding held(connection->mu_);
    stream->cancel_seen = true;
    stream->wake.Signal();
    connection->Kick();
  }
};

bool Http2Connection::AwaitLocked(Stream& stream, absl::FunctionRef<bool()> done) {
  const Request& request = *stream.request;
  while (!done() && broken_.ok()) {
    if (stream.cancel_seen || std::chrono::steady_clock::now() >= request.deadline) return true;
    if (!reading_) {
      reading_ = true;
      PollOnceLocked(request.deadline);
      reading_ = false;
      continue;
    }
    parked_.push_back(&stream);
    // A reader in poll must end it by this deadline too; one that is not
    // counts it in before its next.
    if (in_poll_ && request.deadline < poll_until_) Kick();
    // Without a timeout: signalled while the lock is held, the waiter then
    // joins the lock's queue instead of waking only to wait for the lock.
    stream.wake.Wait(&mu_);
    if (auto it = std::find(parked_.begin(), parked_.end(), &stream); it != parked_.end()) parked_.erase(it);
  }
  return false;
}

uint64_t Http2Connection::PingLocked() {
  if (pings_sent_ != pings_answered_) {
    ping_wanted_ = true;
    return pings_sent_ + 1;
  }
  if (pings_since_data_ >= kPingsWithoutData || nghttp2_submit_ping(session_, NGHTTP2_FLAG_NONE, nullptr) != 0) return 0;
  ++pings_since_data_;
  const uint64_t ping = ++pings_sent_;
  FlushLocked();
  return ping;
}

Http2Connection::Exchange Http2Connection::Call(const Request& request) {
  // Shared with the caller's stop, which may come while the stream waits
  // for its reset after the call.
  auto owned = std::make_shared<Stream>();
  Stream& stream = *owned;
  stream.request = &request;
  stream.max_receive = request.max_receive;
  // Declared before the lock, so it is gone only after the lock is let go:
  // the callback takes the lock.
  std::optional<std::stop_callback<CancelStream>> on_cancel;
  if (request.cancel.stop_possible()) on_cancel.emplace(request.cancel, CancelStream{this, owned});
  Holding held(mu_);
  if (!broken_.ok() || going_away_ || write_failed_) {
    stream.exchange.end = Exchange::End::kRefused;
    stream.exchange.failure = broken_.ok() ? Draining() : broken_;
    return std::move(stream.exchange);
  }
  // An idle connection may hold a farewell the peer sent meanwhile.
  if (streams_.empty() && !reading_) {
    ReadAvailableLocked();
    if (!broken_.ok() || going_away_ || write_failed_) {
      stream.exchange.end = Exchange::End::kRefused;
      stream.exchange.failure = broken_.ok() ? Draining() : broken_;
      return std::move(stream.exchange);
    }
  }

  std::vector<nghttp2_nv> headers = {
      NgHeader(":method", "POST"),
      NgHeader(":scheme", "http"),
      NgHeader(":path", request.path),
      NgHeader(":authority", request.authority),
      NgHeader("te", "trailers"),
      NgHeader("content-type", "application/grpc"),
      NgHeader("user-agent", "vorn-grpc-client/1"),
  };
  if (!request.timeout_text.empty()) headers.push_back(NgHeader("grpc-timeout", request.timeout_text));
  if (request.metadata != nullptr) {
    for (const auto& [key, value] : *request.metadata) headers.push_back(NgHeader(key, value));
  }
  nghttp2_data_provider body{};
  body.read_callback = &Callbacks::ReadBody;
  stream.id = nghttp2_submit_request(session_, nullptr, headers.data(), headers.size(), &body, &stream);
  if (stream.id < 0) {
    if (stream.id == NGHTTP2_ERR_STREAM_ID_NOT_AVAILABLE) {
      going_away_ = true;
      takes_new_calls_.store(false, std::memory_order_relaxed);
      stream.exchange.end = Exchange::End::kRefused;
      stream.exchange.failure = Draining();
    } else {
      stream.exchange.end = Exchange::End::kLost;
      stream.exchange.failure = Closing();
    }
    return std::move(stream.exchange);
  }
  streams_.push_back(&stream);
  FlushLocked();

  bool ended_by_caller = AwaitLocked(stream, [&] { return stream.closed; });
  // A peer that stops ends the calls it has not begun CANCELLED (as grpcio
  // does) beside its GOAWAY, which may come a little after them: the answer
  // to a PING sent now comes after it.
  const bool cancelled_by_peer = stream.closed && !ended_by_caller && CancelledByPeer(stream.exchange);
  if (cancelled_by_peer && broken_.ok() && !going_away_ && !write_failed_) {
    stream.ping = PingLocked();
    if (stream.ping != 0) {
      ended_by_caller = AwaitLocked(stream, [&] {
        HeldByCaller();
        return pings_answered_ >= stream.ping || going_away_ || write_failed_;
      });
    }
  }
  const bool peer_leaving = going_away_ || write_failed_ || !broken_.ok();
  const bool lost = !stream.closed && !ended_by_caller && !broken_.ok();
  // Nothing of it reached the socket before the connection failed.
  const bool never_left = lost && stream.wire_start >= offered_;
  const bool refused = stream.exchange.reset && stream.exchange.reset_code == NGHTTP2_REFUSED_STREAM && !stream.headers_seen;
  Exchange out = std::move(stream.exchange);
  ForgetLocked(owned);

  if (ended_by_caller) {
    out.end = Exchange::End::kEndedByCaller;
  } else if (never_left) {
    out.end = Exchange::End::kRefused;
    out.failure = broken_;
  } else if (lost) {
    out.end = Exchange::End::kLost;
    out.failure = broken_;
  } else if (cancelled_by_peer && peer_leaving) {
    // Nobody here cancelled it: the peer went.
    out.end = Exchange::End::kLost;
    out.failure = Closing();
  } else if (refused) {
    out.end = Exchange::End::kRefused;
    // A GOAWAY ends the streams past its last one as refused.
    out.failure = absl::UnavailableError(going_away_ ? "the stream is rejected because server is draining the connection"
                                                     : "stream terminated by RST_STREAM with error code: REFUSED_STREAM");
  } else {
    out.end = Exchange::End::kClosed;
  }
  return out;
}

}  // namespace vorn::utils::grpc
