#include "pkg/utils/grpc/http2_server_session.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string_view>
#include <vector>

#include "absl/strings/str_cat.h"
#include "glog/logging.h"
#include "pkg/utils/grpc/http2_server_connection.h"
#include "pkg/utils/httpserver/io_contexts.h"

namespace vorn::utils::grpc {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// A request up to the receive limit flows in a few window updates.
constexpr int32_t kServerStreamWindow = 1024 * 1024;
constexpr int32_t kServerConnectionWindow = 16 * 1024 * 1024;
// What the library is told of the stream bound: none.
constexpr uint32_t kUnboundedStreams = 0xffffffffu;
// A connection silent this long is probed, and dropped if the probe goes
// unanswered.
constexpr int kKeepaliveIdleSeconds = 2 * 60 * 60;
constexpr int kKeepaliveProbeSeconds = 20;

// "ipv4:10.0.0.5:40112", "ipv6:[::1]:40112"; an IPv4 caller reached over a
// dual-stack socket is named by its IPv4 address.
std::string PeerText(const tcp::socket& socket) {
  boost::system::error_code ec;
  const tcp::endpoint ep = socket.remote_endpoint(ec);
  if (ec) return "unknown";
  net::ip::address addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = net::ip::make_address_v4(net::ip::v4_mapped, addr.to_v6());
  }
  if (addr.is_v4()) return absl::StrCat("ipv4:", addr.to_string(), ":", ep.port());
  return absl::StrCat("ipv6:[", addr.to_string(), "]:", ep.port());
}

// A header block may come in frames of 16 KiB, the least a server takes, up
// to twice the largest header list the server takes: past that the caller is
// far beyond what it was told, and the connection ends.
constexpr size_t kMaxContinuations = 2 * (ServerLimits{}.max_header_list / (16 * 1024));

// Closed streams are not kept for the priority tree, which this server does
// not use: the session would keep every stream it ever had. The library's
// own bound on resets, a rate, would end the connection of a caller that
// just cancels calls often; the session bounds them by what they cost
// (EarlyResets) instead.
const nghttp2_option* Options() {
  static const nghttp2_option* options = [] {
    nghttp2_option* o = nullptr;
    nghttp2_option_new(&o);
    nghttp2_option_set_no_closed_streams(o, 1);
    nghttp2_option_set_stream_reset_rate_limit(o, UINT64_MAX, UINT64_MAX);
    nghttp2_option_set_max_continuations(o, kMaxContinuations);
    return o;
  }();
  return options;
}

// The bound on early resets when the session announces none: the least
// HTTP/2 asks a server to allow.
constexpr uint32_t kDefaultStreamBound = 100;

// The most of a caller's method a log line of a fault shows.
constexpr size_t kLoggedMethod = 256;

// The session whose read hands requests to the service on this thread: an
// answer given meanwhile goes out with the read's own writing.
thread_local Http2ServerSession* t_dispatching = nullptr;

}  // namespace

class Http2ServerSession::Call final : public ServerCall {
 public:
  Call(std::shared_ptr<Http2ServerSession> session, std::shared_ptr<ServerStream> stream)
      : live_(session->shared_),
        session_(std::move(session)),
        stream_(std::move(stream)),
        stop_(stream_->stop.get_token()) {}

  std::string_view Method() const override { return stream_->method; }
  const std::string& Peer() const override { return session_->peer(); }
  std::chrono::system_clock::time_point Deadline() const override { return stream_->deadline; }
  const MetadataEntries& Metadata() const override { return stream_->metadata; }
  std::string_view Request() const override { return std::string_view(stream_->body).substr(5); }
  std::stop_token Cancelled() const override { return stop_; }
  void Finish(ServerAnswer answer) override { session_->Answer(*stream_, std::move(answer)); }

 private:
  // Counts the call among the live ones until the rest of it is gone: the
  // session it may be the last to hold has a socket and a timer on the
  // server's contexts, which shutdown ends once no call is live.
  struct Live {
    explicit Live(std::shared_ptr<ServerShared> s) : shared(std::move(s)) { shared->CallTaken(); }
    ~Live() { shared->CallReleased(); }
    const std::shared_ptr<ServerShared> shared;
  };

  const Live live_;  // first, so that it goes last
  const std::shared_ptr<Http2ServerSession> session_;
  const std::shared_ptr<ServerStream> stream_;  // its request fields are fixed once handed over
  const std::stop_token stop_;
};

Http2ServerSession::Http2ServerSession(std::shared_ptr<ServerShared> shared,
                                       std::shared_ptr<httpserver::ContextLoad> load, tcp::socket socket)
    : shared_(std::move(shared)),
      faults_(dynamic_cast<CallbackFaults*>(&shared_->service)),
      load_(std::move(load)),
      socket_(std::move(socket)),
      peer_(PeerText(socket_)),
      fd_(socket_.native_handle()),
      limits_timer_(socket_.get_executor()),
      early_resets_(shared_->limits.max_concurrent_streams > 0 ? shared_->limits.max_concurrent_streams
                                                               : kDefaultStreamBound) {}

Http2ServerSession::~Http2ServerSession() {
  shared_->held.Release(held_entry_);
  if (session_ != nullptr) nghttp2_session_del(session_);
}

void Http2ServerSession::Start() {
  const int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof(one));
  ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepaliveIdleSeconds, sizeof(int));
  ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepaliveProbeSeconds, sizeof(int));
  ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPCNT, &one, sizeof(one));
  // Called under the server's count's lock: they only post.
  const std::weak_ptr<Http2ServerSession> weak = weak_from_this();
  const auto executor = socket_.get_executor();
  held_entry_.give_up = [weak, executor] {
    net::post(executor, [weak] {
      if (auto self = weak.lock()) self->OnGiveUp();
    });
  };
  held_entry_.room = [weak, executor] {
    net::post(executor, [weak] {
      if (auto self = weak.lock()) self->DispatchWaiting();
    });
  };
  {
    absl::MutexLock lock(&mu_);
    nghttp2_session_server_new2(&session_, CallbackTable(), this, Options());
    std::vector<nghttp2_settings_entry> settings = {
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kServerStreamWindow},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, shared_->limits.max_header_list},
    };
    if (shared_->limits.max_concurrent_streams > 0) {
      // The library would end the whole connection for a stream past a bound
      // it holds, once the caller acknowledged it; only that stream is to be
      // refused. So the library is told of no bound, the caller is told ours
      // (AnnounceStreamBound), and OnBeginHeaders refuses past it.
      settings.push_back({NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kUnboundedStreams});
      announce_stream_bound_ = true;
    }
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings.data(), settings.size());
    nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kServerConnectionWindow);
  }
  load_->Opened();
  Flush();
  ReadMore();
}

void Http2ServerSession::ReadMore() {
  socket_.async_read_some(net::buffer(read_buf_), [self = shared_from_this()](const boost::system::error_code& ec,
                                                                               size_t n) { self->OnRead(ec, n); });
}

void Http2ServerSession::OnRead(const boost::system::error_code& ec, size_t n) {
  if (ec) return Lost();
  bool failed = false;
  {
    absl::MutexLock lock(&mu_);
    if (closed_) return;
    std::string_view in(reinterpret_cast<const char*>(read_buf_.data()), n);
    bool broken = false;
    // The client's preface comes before its frames, which the relay reads.
    if (preface_left_ > 0) {
      const size_t k = std::min(preface_left_, in.size());
      broken = nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(in.data()), k) < 0;
      preface_left_ -= k;
      in.remove_prefix(k);
    }
    bool fed = false;
    const absl::Status relayed = broken ? absl::OkStatus() : relay_.Take(
        in,
        [this, &broken, &fed](std::string_view bytes, LongHeaderRelay::Block* block) ABSL_NO_THREAD_SAFETY_ANALYSIS {
          fed = true;
          long_block_ = block;
          // A reset of a stream never opened is dropped on the way.
          const bool read = idle_resets_.Pass(
              reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
              [this](const uint8_t* data, size_t size) ABSL_NO_THREAD_SAFETY_ANALYSIS {
                return nghttp2_session_mem_recv(session_, data, size) >= 0;
              });
          long_block_ = nullptr;
          broken = broken || !read;
          return read;
        });
    // A read the relay passed nothing of went whole into the header block
    // it holds: one far past the header list the caller was told ends the
    // connection.
    unfed_ = fed ? 0 : unfed_ + in.size();
    if (!broken && unfed_ > 2 * uint64_t{shared_->limits.max_header_list} + kReadChunk) {
      nghttp2_session_terminate_session(session_, NGHTTP2_ENHANCE_YOUR_CALM);
      broken = true;
    }
    if (broken || !relayed.ok()) {
      // The caller broke the protocol (or sent no HTTP/2 at all): what the
      // session queued for it goes out, then the connection ends.
      failed = true;
      end_after_write_ = true;
    }
    early_resets_.ReadHandedOver();
  }
  RunStopsUnlocked();
  DispatchWaiting();  // and arms the limits' timer
  bool done = failed;
  {
    absl::MutexLock lock(&mu_);
    if (closed_) return;
    done = done || DoneLocked();
    if (!done && write_blocked_) {
      read_paused_ = true;  // read again once the socket drains
      return;
    }
  }
  if (done && !failed) return Lost();
  ReadMore();
}

void Http2ServerSession::DispatchWaiting() {
  // One at a time: an answer given at once counts before the next is taken.
  t_dispatching = this;
  for (bool first = true;; first = false) {
    std::shared_ptr<ServerStream> stream;
    {
      absl::MutexLock lock(&mu_);
      if (first) dispatch_posted_ = false;
      if (closed_) break;
      stream = NextToDispatchLocked();
    }
    if (stream == nullptr) break;
    Dispatch(stream);
  }
  t_dispatching = nullptr;
  Flush();
  ArmLimitsTimer();
}

std::shared_ptr<ServerStream> Http2ServerSession::NextToDispatchLocked() {
  while (!waiting_.empty()) {
    if (waiting_.front()->closed || waiting_.front()->failed) {
      waiting_.pop_front();  // its caller left, or a fault reset it
      continue;
    }
    if (!TakesRequestsLocked()) {
      // Crowded by the server's bound: the rest go once it fits. Crowded by
      // its own answers: once they are taken or given up.
      if (shared_->held.Over()) shared_->held.WaitForRoom(held_entry_);
      return nullptr;
    }
    std::shared_ptr<ServerStream> stream = std::move(waiting_.front());
    waiting_.pop_front();
    ReleaseReceiving(*stream);
    stream->dispatched = true;
    ++calls_running_;
    return stream;
  }
  return nullptr;
}

void Http2ServerSession::PostDispatchLocked() {
  if (waiting_.empty() || dispatch_posted_ || closed_ || !TakesRequestsLocked()) return;
  dispatch_posted_ = true;
  net::post(socket_.get_executor(), [self = shared_from_this()] { self->DispatchWaiting(); });
}

void Http2ServerSession::Dispatch(const std::shared_ptr<ServerStream>& stream) {
  // A service that throws ends its own call, not the connection its I/O
  // thread serves.
  try {
    shared_->service.Serve(std::make_shared<Call>(shared_from_this(), stream));
  } catch (const std::exception& e) {
    LOG_EVERY_T(ERROR, 1) << "rpc " << std::string_view(stream->method).substr(0, kLoggedMethod)
                          << " failed: " << e.what();
    Answer(*stream, {.status = absl::InternalError("internal error")});
  } catch (...) {
    LOG_EVERY_T(ERROR, 1) << "rpc " << std::string_view(stream->method).substr(0, kLoggedMethod) << " failed";
    Answer(*stream, {.status = absl::InternalError("internal error")});
  }
  if (stream->deadline == std::chrono::system_clock::time_point::max()) return;
  absl::MutexLock lock(&mu_);
  // Still running: stopped when its deadline passes.
  if (!stream->answered && !stream->closed && !stream->watched) {
    stream->watched = shared_->deadlines.Add(stream->deadline, stream->stop);
  }
}

void Http2ServerSession::Answer(ServerStream& stream, ServerAnswer answer) {
  bool crowded = false;
  {
    absl::MutexLock lock(&mu_);
    if (stream.answered) return;
    stream.answered = true;
    if (stream.dispatched) --calls_running_;
    Unwatch(stream);
    CallLetGo(stream);
    if (closed_) return;
    if (!stream.closed) {
      // An answer that cannot be put on its stream still ends it, and the
      // fault goes back to no service code, nor to the I/O thread.
      try {
        SubmitAnswer(stream, std::move(answer));
      } catch (const std::exception& e) {
        LOG_EVERY_T(ERROR, 1) << "rpc " << std::string_view(stream.method).substr(0, kLoggedMethod)
                              << " answer failed: " << e.what();
        nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream.id, NGHTTP2_INTERNAL_ERROR);
      }
    }
    crowded = CrowdedLocked();
    PostDispatchLocked();
  }
  // On the reading thread the read's own writing sends it with the others,
  // and the read sees to the limits.
  if (t_dispatching == this) return;
  Flush();
  // Answers past the held bounds may have to be ended in a while.
  if (crowded) net::post(socket_.get_executor(), [self = shared_from_this()] { self->ArmLimitsTimer(); });
}

bool Http2ServerSession::DoneLocked() const {
  return closed_ || (!writing_ && out_.empty() && nghttp2_session_want_read(session_) == 0 &&
                     nghttp2_session_want_write(session_) == 0);
}

bool Http2ServerSession::EndsNowLocked() const {
  // Nothing left to write, and either a fault or a retired session with no
  // call open: the I/O thread's read then ends the connection.
  return out_.empty() && (end_after_write_ || (nghttp2_session_want_read(session_) == 0 &&
                                               nghttp2_session_want_write(session_) == 0));
}

void Http2ServerSession::Retire() {
  {
    absl::MutexLock lock(&mu_);
    if (closed_) return;
    nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(session_),
                          NGHTTP2_NO_ERROR, nullptr, 0);
  }
  Flush();
}

void Http2ServerSession::Lost() {
  std::vector<std::stop_source> stops;
  {
    absl::MutexLock lock(&mu_);
    if (closed_) return;
    closed_ = true;
    for (auto& [id, s] : streams_) {
      s->closed = true;
      if (!s->answered) {
        stops.push_back(s->stop);
        Unwatch(*s);
      }
    }
    streams_.clear();
    waiting_.clear();
    out_.clear();
    body_due_.clear();
    held_in_streams_ = 0;
    shared_->held.Release(held_entry_);
    stops.insert(stops.end(), to_stop_.begin(), to_stop_.end());
    to_stop_.clear();
    // A writer still at the socket finds it shut, not closed: the descriptor
    // is closed with the session.
    ::shutdown(fd_, SHUT_RDWR);
  }
  limits_timer_.cancel();
  for (auto& stop : stops) stop.request_stop();
  load_->Closed();
}

void Http2ServerSession::RunStopsUnlocked() {
  std::vector<std::stop_source> stops;
  {
    absl::MutexLock lock(&mu_);
    stops.swap(to_stop_);
  }
  for (auto& stop : stops) stop.request_stop();
}

std::shared_ptr<Http2ServerSession> StartServerSession(std::shared_ptr<ServerShared> shared,
                                                      std::shared_ptr<httpserver::ContextLoad> load,
                                                      tcp::socket socket) {
  auto session = std::make_shared<Http2ServerSession>(std::move(shared), std::move(load), std::move(socket));
  session->Start();
  return session;
}

void RetireServerSession(const std::shared_ptr<Http2ServerSession>& session) { session->Retire(); }

}  // namespace vorn::utils::grpc
