#include "pkg/utils/grpc/http2_server_session.h"

#include <nghttp2/nghttp2.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "glog/logging.h"
#include "pkg/utils/grpc/grpc_wire.h"
#include "pkg/utils/grpc/nghttp2_header.h"
#include "pkg/utils/httpserver/io_contexts.h"

namespace vorn::utils::grpc {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr size_t kServerReadChunk = 64 * 1024;
// A request up to the receive limit flows in a few window updates.
constexpr int32_t kServerStreamWindow = 1024 * 1024;
constexpr int32_t kServerConnectionWindow = 16 * 1024 * 1024;
// Frames the session produced are written in batches of at most this much.
constexpr size_t kServerWriteBatch = 1024 * 1024;
// The ping policy a server keeps by default: a caller pinging more often
// than this, or at all while it has no call open, earns a strike; past two
// the connection ends with ENHANCE_YOUR_CALM.
constexpr auto kPingMinInterval = std::chrono::minutes(5);
constexpr auto kPingIdleInterval = std::chrono::hours(2);
constexpr int kMaxPingStrikes = 2;
// A connection silent this long is probed, and dropped if the probe goes
// unanswered.
constexpr int kKeepaliveIdleSeconds = 2 * 60 * 60;
constexpr int kKeepaliveProbeSeconds = 20;

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Headers of the transport itself, which the service never sees.
bool TransportHeader(std::string_view name) {
  static constexpr std::array<std::string_view, 10> kNames = {
      "content-type", "te",          "grpc-timeout",  "grpc-encoding",          "grpc-accept-encoding",
      "grpc-message", "grpc-status", "grpc-message-type", "grpc-status-details-bin", "accept-encoding"};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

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

// Closed streams are not kept for the priority tree: with no bound on open
// streams announced, the session would keep every stream it ever had.
const nghttp2_option* Options() {
  static const nghttp2_option* options = [] {
    nghttp2_option* o = nullptr;
    nghttp2_option_new(&o);
    nghttp2_option_set_no_closed_streams(o, 1);
    return o;
  }();
  return options;
}

}  // namespace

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
  std::string body;               // the DATA bytes: the framed request message
  size_t receiving = 0;           // of them, counted among the connection's requests still coming in
  std::chrono::system_clock::time_point deadline = std::chrono::system_clock::time_point::max();
  bool request_ended = false;
  bool refused = false;   // answered before its request was read; the rest is dropped
  bool answered = false;  // the service or the transport gave its answer
  bool closed = false;    // the stream is gone from the session
  // The answer being sent: its gRPC prefix, then its message.
  char prefix[5] = {};
  std::string out;
  size_t out_sent = 0;  // of the two together
  size_t OutSize() const { return sizeof(prefix) + out.size(); }
  MetadataEntries trailer;
  std::stop_source stop;
  std::optional<DeadlineWatch::Key> watched;
};

class Http2ServerSession : public std::enable_shared_from_this<Http2ServerSession> {
 public:
  Http2ServerSession(std::shared_ptr<ServerShared> shared, std::shared_ptr<httpserver::ContextLoad> load,
                     tcp::socket socket)
      : shared_(std::move(shared)),
        load_(std::move(load)),
        socket_(std::move(socket)),
        peer_(PeerText(socket_)),
        fd_(socket_.native_handle()) {}

  ~Http2ServerSession() {
    if (session_ != nullptr) nghttp2_session_del(session_);
  }

  // On the context's thread.
  void Start();
  void Retire();
  void Answer(ServerStream& stream, ServerAnswer answer);

  const std::string& peer() const { return peer_; }

 private:
  struct Callbacks;
  class Call;

  // The lock the session and its streams are kept under.
  using Lock = absl::Mutex;

  void ReadMore();
  void OnRead(const boost::system::error_code& ec, size_t n);
  void Dispatch(const std::shared_ptr<ServerStream>& stream);
  // Sends what the session has to send, unless another thread is at it.
  void Flush();
  // Writes until nothing is left or the socket is full; the caller is the
  // writer.
  void WriteLoop() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void CollectLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void WaitWritable();
  void Lost();
  void RunStopsUnlocked();

  // Callbacks' work, under mu_.
  void RequestHeadersDone(ServerStream& s) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void RequestEnded(ServerStream& s) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void AnswerEarly(ServerStream& s, int http_status, absl::StatusCode code, std::string_view message)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void SubmitAnswer(ServerStream& s, ServerAnswer answer) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void Unwatch(ServerStream& s) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void NoLongerReceiving(ServerStream& s) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void OnPing() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  bool DoneLocked() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  bool EndsNowLocked() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  const std::shared_ptr<ServerShared> shared_;
  const std::shared_ptr<httpserver::ContextLoad> load_;
  tcp::socket socket_;  // touched on the context's thread only
  const std::string peer_;
  const int fd_;  // written by any writer; closed with socket_
  std::array<uint8_t, kServerReadChunk> read_buf_;

  Lock mu_;
  nghttp2_session* session_ ABSL_GUARDED_BY(mu_) = nullptr;
  std::unordered_map<int32_t, std::shared_ptr<ServerStream>> streams_ ABSL_GUARDED_BY(mu_);
  // Whole requests read by the current read, handed to the service after it.
  std::vector<std::shared_ptr<ServerStream>> ready_ ABSL_GUARDED_BY(mu_);
  std::vector<std::stop_source> to_stop_ ABSL_GUARDED_BY(mu_);
  std::string out_ ABSL_GUARDED_BY(mu_);  // frames not yet written
  bool writing_ ABSL_GUARDED_BY(mu_) = false;  // a thread writes, or waits for the socket to drain
  bool closed_ ABSL_GUARDED_BY(mu_) = false;
  bool end_after_write_ ABSL_GUARDED_BY(mu_) = false;
  uint64_t receiving_ ABSL_GUARDED_BY(mu_) = 0;  // bytes of requests still coming in
  // The socket is full and the writer waits for it to drain; meanwhile no
  // more is read, so a caller that does not read its answers cannot make
  // the connection hold more and more of them.
  bool write_blocked_ ABSL_GUARDED_BY(mu_) = false;
  bool read_paused_ ABSL_GUARDED_BY(mu_) = false;
  // Ping strikes, reset when an answer goes out.
  std::optional<std::chrono::steady_clock::time_point> last_ping_ ABSL_GUARDED_BY(mu_);
  int ping_strikes_ ABSL_GUARDED_BY(mu_) = 0;
  bool answered_since_ping_ ABSL_GUARDED_BY(mu_) = false;
};

namespace {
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

struct Http2ServerSession::Callbacks {
  static ServerStream* StreamOf(nghttp2_session* session, int32_t id) {
    return static_cast<ServerStream*>(nghttp2_session_get_stream_user_data(session, id));
  }

  static int OnBeginHeaders(nghttp2_session* session, const nghttp2_frame* frame, void* self) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    auto* c = static_cast<Http2ServerSession*>(self);
    auto stream = std::make_shared<ServerStream>();
    stream->id = frame->hd.stream_id;
    c->mu_.AssertHeld();
    nghttp2_session_set_stream_user_data(session, stream->id, stream.get());
    c->streams_.emplace(stream->id, std::move(stream));
    return 0;
  }

  static int OnHeader(nghttp2_session* session, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                      const uint8_t* value, size_t valuelen, uint8_t /*flags*/, void* self) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    ServerStream* s = StreamOf(session, frame->hd.stream_id);
    if (s == nullptr) return 0;
    auto* c = static_cast<Http2ServerSession*>(self);
    // Counted as SETTINGS_MAX_HEADER_LIST_SIZE counts; past the limit
    // nothing more is kept.
    s->header_bytes += namelen + valuelen + 32;
    if (s->header_bytes > c->shared_->limits.max_header_list) return 0;
    const std::string_view n(reinterpret_cast<const char*>(name), namelen);
    const std::string_view v(reinterpret_cast<const char*>(value), valuelen);
    if (!n.empty() && n[0] == ':') {
      if (n == ":path") s->method.assign(v);
      if (n == ":method") s->http_method.assign(v);
      return 0;
    }
    if (n == "content-type") {
      if (!s->content_type) s->content_type.emplace(v);
    } else if (n == "grpc-timeout") {
      if (!s->timeout) s->timeout.emplace(v);
    } else if (n == "grpc-encoding") {
      s->encoding.assign(v);
    } else if (TransportHeader(n)) {
    } else if (EndsWith(n, "-bin")) {
      auto decoded = DecodeBinaryHeader(v);
      if (!decoded) {
        if (s->bad_binary_header.empty()) s->bad_binary_header.assign(n);
      } else {
        s->metadata.emplace_back(std::string(n), std::move(*decoded));
      }
    } else {
      s->metadata.emplace_back(std::string(n), std::string(v));
    }
    return 0;
  }

  static int OnData(nghttp2_session* session, uint8_t /*flags*/, int32_t id, const uint8_t* data, size_t len,
                    void* self) {
    ServerStream* s = StreamOf(session, id);
    if (s == nullptr || s->refused || s->answered) return 0;
    auto* c = static_cast<Http2ServerSession*>(self);
    c->mu_.AssertHeld();
    if (c->receiving_ + len > c->shared_->limits.max_receiving) {
      c->AnswerEarly(*s, 200, absl::StatusCode::kResourceExhausted,
                     absl::StrCat("the requests still being read on this connection would hold more than ",
                                  c->shared_->limits.max_receiving, " bytes"));
      return 0;
    }
    c->receiving_ += len;
    s->receiving += len;
    s->body.append(reinterpret_cast<const char*>(data), len);
    if (s->body.size() < 5) return 0;
    const auto* p = reinterpret_cast<const uint8_t*>(s->body.data());
    const uint64_t announced = uint64_t{p[1]} << 24 | uint64_t{p[2]} << 16 | uint64_t{p[3]} << 8 | p[4];
    const uint32_t limit = c->shared_->limits.max_receive;
    // A unary request is one message: nothing past the limit is kept.
    if (announced > limit) {
      c->AnswerEarly(*s, 200, absl::StatusCode::kResourceExhausted,
                     absl::StrCat("Received message larger than max (", announced, " vs. ", limit, ")"));
    } else if (s->body.size() > uint64_t{limit} + 10) {
      c->AnswerEarly(*s, 200, absl::StatusCode::kResourceExhausted,
                     absl::StrCat("Received message larger than max (", s->body.size() - 5, " vs. ", limit, ")"));
    } else if (s->body.capacity() < announced + 5) {
      s->body.reserve(announced + 5);
    }
    return 0;
  }

  static int OnFrame(nghttp2_session* session, const nghttp2_frame* frame, void* self) {
    auto* c = static_cast<Http2ServerSession*>(self);
    c->mu_.AssertHeld();
    switch (frame->hd.type) {
      case NGHTTP2_PING:
        if ((frame->hd.flags & NGHTTP2_FLAG_ACK) == 0) c->OnPing();
        return 0;
      case NGHTTP2_HEADERS:
      case NGHTTP2_DATA: {
        ServerStream* s = StreamOf(session, frame->hd.stream_id);
        if (s == nullptr) return 0;
        if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
          c->RequestHeadersDone(*s);
        }
        if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) c->RequestEnded(*s);
        return 0;
      }
      default: return 0;
    }
  }

  static int OnFrameSend(nghttp2_session* session, const nghttp2_frame* frame, void* /*self*/) {
    if (frame->hd.type != NGHTTP2_HEADERS || (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) return 0;
    ServerStream* s = StreamOf(session, frame->hd.stream_id);
    // The caller has its refusal: the rest of the request need not come.
    if (s != nullptr && s->refused && !s->request_ended) {
      nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, s->id, NGHTTP2_NO_ERROR);
    }
    return 0;
  }

  static int OnStreamClose(nghttp2_session* session, int32_t id, uint32_t /*error_code*/, void* self) {
    ServerStream* s = StreamOf(session, id);
    if (s == nullptr) return 0;
    auto* c = static_cast<Http2ServerSession*>(self);
    c->mu_.AssertHeld();
    s->closed = true;
    c->NoLongerReceiving(*s);
    // The caller left before its answer: the call stops.
    if (!s->answered) {
      c->to_stop_.push_back(s->stop);
      c->Unwatch(*s);
    }
    c->streams_.erase(id);  // the call, if any, keeps the stream
    return 0;
  }

  // The answer goes out uncopied by the session: SendAnswer writes each of
  // its frames straight into what the connection writes next.
  static ssize_t ReadAnswer(nghttp2_session* session, int32_t id, uint8_t* /*buf*/, size_t length,
                            uint32_t* flags, nghttp2_data_source* source, void* /*self*/) {
    auto* s = static_cast<ServerStream*>(source->ptr);
    const size_t left = s->OutSize() - s->out_sent;
    const size_t n = std::min(length, left);
    *flags |= NGHTTP2_DATA_FLAG_NO_COPY;
    if (n == left) {
      *flags |= NGHTTP2_DATA_FLAG_EOF | NGHTTP2_DATA_FLAG_NO_END_STREAM;
      std::vector<nghttp2_nv> nv;
      nv.push_back(NgHeader("grpc-status", "0"));
      std::vector<std::string> encoded;
      encoded.reserve(s->trailer.size());
      for (const auto& [key, value] : s->trailer) {
        nv.push_back(NgHeader(key, EndsWith(key, "-bin") ? encoded.emplace_back(EncodeBinaryHeader(value)) : value));
      }
      nghttp2_submit_trailer(session, id, nv.data(), nv.size());
    }
    return static_cast<ssize_t>(n);
  }

  static int SendAnswer(nghttp2_session* /*session*/, nghttp2_frame* frame, const uint8_t* framehd, size_t length,
                        nghttp2_data_source* source, void* self) {
    auto* c = static_cast<Http2ServerSession*>(self);
    auto* s = static_cast<ServerStream*>(source->ptr);
    c->mu_.AssertHeld();
    std::string& out = c->out_;
    out.append(reinterpret_cast<const char*>(framehd), 9);
    // No padding is asked for, but the frame is whole either way.
    if (frame->data.padlen > 0) out.push_back(static_cast<char>(frame->data.padlen - 1));
    size_t at = s->out_sent;
    size_t n = length;
    if (at < sizeof(s->prefix)) {
      const size_t k = std::min(n, sizeof(s->prefix) - at);
      out.append(s->prefix + at, k);
      at += k;
      n -= k;
    }
    out.append(s->out, at - sizeof(s->prefix), n);
    if (frame->data.padlen > 1) out.append(frame->data.padlen - 1, '\0');
    s->out_sent += length;
    if (s->out_sent == s->OutSize()) std::string().swap(s->out);
    return 0;
  }

  static const nghttp2_session_callbacks* Get() {
    static const nghttp2_session_callbacks* callbacks = [] {
      nghttp2_session_callbacks* cb = nullptr;
      nghttp2_session_callbacks_new(&cb);
      nghttp2_session_callbacks_set_on_begin_headers_callback(cb, OnBeginHeaders);
      nghttp2_session_callbacks_set_on_header_callback(cb, OnHeader);
      nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, OnData);
      nghttp2_session_callbacks_set_on_frame_recv_callback(cb, OnFrame);
      nghttp2_session_callbacks_set_on_frame_send_callback(cb, OnFrameSend);
      nghttp2_session_callbacks_set_on_stream_close_callback(cb, OnStreamClose);
      nghttp2_session_callbacks_set_send_data_callback(cb, SendAnswer);
      return cb;
    }();
    return callbacks;
  }
};

void Http2ServerSession::Start() {
  const int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof(one));
  ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepaliveIdleSeconds, sizeof(int));
  ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepaliveProbeSeconds, sizeof(int));
  ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPCNT, &one, sizeof(one));
  {
    absl::MutexLock lock(&mu_);
    nghttp2_session_server_new2(&session_, Callbacks::Get(), this, Options());
    std::vector<nghttp2_settings_entry> settings = {
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kServerStreamWindow},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, shared_->limits.max_header_list},
    };
    if (shared_->limits.max_concurrent_streams > 0) {
      settings.push_back({NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, shared_->limits.max_concurrent_streams});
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
  std::vector<std::shared_ptr<ServerStream>> ready;
  bool failed = false;
  {
    absl::MutexLock lock(&mu_);
    if (closed_) return;
    const ssize_t rv = nghttp2_session_mem_recv(session_, read_buf_.data(), n);
    if (rv < 0) {
      // The caller broke the protocol (or sent no HTTP/2 at all): what the
      // session queued for it goes out, then the connection ends.
      failed = true;
      end_after_write_ = true;
    }
    ready.swap(ready_);
  }
  RunStopsUnlocked();
  t_dispatching = this;
  for (const auto& stream : ready) Dispatch(stream);
  t_dispatching = nullptr;
  Flush();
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

void Http2ServerSession::Dispatch(const std::shared_ptr<ServerStream>& stream) {
  shared_->service.Serve(std::make_shared<Call>(shared_from_this(), stream));
  if (stream->deadline == std::chrono::system_clock::time_point::max()) return;
  absl::MutexLock lock(&mu_);
  // Still running: stopped when its deadline passes.
  if (!stream->answered && !stream->closed && !stream->watched) {
    stream->watched = shared_->deadlines.Add(stream->deadline, stream->stop);
  }
}

void Http2ServerSession::Answer(ServerStream& stream, ServerAnswer answer) {
  {
    absl::MutexLock lock(&mu_);
    if (stream.answered) return;
    stream.answered = true;
    Unwatch(stream);
    if (closed_ || stream.closed) return;
    SubmitAnswer(stream, std::move(answer));
    answered_since_ping_ = true;
  }
  // On the reading thread the read's own writing sends it with the others.
  if (t_dispatching == this) return;
  Flush();
}

void Http2ServerSession::SubmitAnswer(ServerStream& s, ServerAnswer answer) {
  std::vector<nghttp2_nv> nv;
  std::vector<std::string> texts;  // what nv points into, beside the answer
  texts.reserve(answer.header.size() + answer.trailer.size() + 2);
  nv.push_back(NgHeader(":status", "200"));
  nv.push_back(NgHeader("content-type", "application/grpc"));
  auto add = [&nv, &texts](const MetadataEntries& entries) {
    for (const auto& [key, value] : entries) {
      nv.push_back(NgHeader(key, EndsWith(key, "-bin") ? texts.emplace_back(EncodeBinaryHeader(value)) : value));
    }
  };
  add(answer.header);
  if (answer.status.ok()) {
    const uint32_t len = static_cast<uint32_t>(answer.message.size());
    s.prefix[0] = 0;
    s.prefix[1] = static_cast<char>(len >> 24);
    s.prefix[2] = static_cast<char>(len >> 16);
    s.prefix[3] = static_cast<char>(len >> 8);
    s.prefix[4] = static_cast<char>(len);
    s.out = std::move(answer.message);
    s.out_sent = 0;
    s.trailer = std::move(answer.trailer);
    nghttp2_data_provider provider{};
    provider.source.ptr = &s;
    provider.read_callback = Callbacks::ReadAnswer;
    nghttp2_submit_response(session_, s.id, nv.data(), nv.size(), &provider);
    return;
  }
  const std::string& code = texts.emplace_back(absl::StrCat(static_cast<int>(answer.status.code())));
  const std::string& message = texts.emplace_back(EncodeGrpcMessage(std::string(answer.status.message())));
  if (answer.header.empty()) {
    // Trailers only: one HEADERS frame ends the stream.
    nv.push_back(NgHeader("grpc-status", code));
    if (!message.empty()) nv.push_back(NgHeader("grpc-message", message));
    add(answer.trailer);
    nghttp2_submit_response(session_, s.id, nv.data(), nv.size(), nullptr);
    return;
  }
  nghttp2_submit_headers(session_, NGHTTP2_FLAG_NONE, s.id, nullptr, nv.data(), nv.size(), nullptr);
  nv.clear();
  nv.push_back(NgHeader("grpc-status", code));
  if (!message.empty()) nv.push_back(NgHeader("grpc-message", message));
  add(answer.trailer);
  nghttp2_submit_headers(session_, NGHTTP2_FLAG_END_STREAM, s.id, nullptr, nv.data(), nv.size(), nullptr);
}

void Http2ServerSession::AnswerEarly(ServerStream& s, int http_status, absl::StatusCode code,
                                     std::string_view message) {
  if (s.answered) return;
  s.answered = true;
  const std::string status = absl::StrCat(http_status);
  const std::string code_text = absl::StrCat(static_cast<int>(code));
  const std::string encoded = EncodeGrpcMessage(message);
  const nghttp2_nv nv[] = {NgHeader(":status", status), NgHeader("content-type", "application/grpc"),
                           NgHeader("grpc-status", code_text), NgHeader("grpc-message", encoded)};
  nghttp2_submit_response(session_, s.id, nv, std::size(nv), nullptr);
  if (!s.request_ended) {
    // The rest of the request is not wanted: the stream is reset once the
    // answer is out (a reset queued now would drop the answer).
    s.refused = true;
    NoLongerReceiving(s);
    std::string().swap(s.body);
  }
}

void Http2ServerSession::RequestHeadersDone(ServerStream& s) {
  if (s.header_bytes > shared_->limits.max_header_list) {
    return AnswerEarly(s, 200, absl::StatusCode::kResourceExhausted,
                       absl::StrCat("request header list of ", s.header_bytes, " bytes is larger than the limit of ",
                                    shared_->limits.max_header_list));
  }
  const std::string type = s.content_type.value_or("");
  const bool grpc_type = type == "application/grpc" ||
                         (type.starts_with("application/grpc") && (type[16] == '+' || type[16] == ';'));
  if (!grpc_type) {
    return AnswerEarly(s, 415, absl::StatusCode::kInvalidArgument,
                       absl::StrCat("invalid gRPC request content-type \"", type, "\""));
  }
  if (s.timeout) {
    auto timeout = ParseGrpcTimeout(*s.timeout);
    if (!timeout.ok()) {
      return AnswerEarly(s, 400, absl::StatusCode::kInternal,
                         absl::StrCat("malformed grpc-timeout: ", timeout.status().message()));
    }
    const auto now = std::chrono::system_clock::now();
    s.deadline = *timeout >= std::chrono::system_clock::time_point::max() - now
                     ? std::chrono::system_clock::time_point::max()
                     : now + std::chrono::duration_cast<std::chrono::system_clock::duration>(*timeout);
  }
  if (!s.bad_binary_header.empty()) {
    return AnswerEarly(s, 400, absl::StatusCode::kInternal,
                       absl::StrCat("malformed binary metadata in header \"", s.bad_binary_header, "\""));
  }
  if (s.http_method != "POST") {
    return AnswerEarly(s, 405, absl::StatusCode::kInternal,
                       absl::StrCat("Received a HEADERS frame with :method \"", s.http_method,
                                    "\" which should be POST"));
  }
}

void Http2ServerSession::NoLongerReceiving(ServerStream& s) {
  receiving_ -= s.receiving;
  s.receiving = 0;
}

void Http2ServerSession::RequestEnded(ServerStream& s) {
  s.request_ended = true;
  NoLongerReceiving(s);
  if (s.answered) return;
  if (s.body.size() < 5) {
    return AnswerEarly(s, 200, absl::StatusCode::kInternal,
                       s.body.empty() ? "no request message" : "a request message cut short");
  }
  const auto* p = reinterpret_cast<const uint8_t*>(s.body.data());
  const uint64_t announced = uint64_t{p[1]} << 24 | uint64_t{p[2]} << 16 | uint64_t{p[3]} << 8 | p[4];
  if (s.body.size() < announced + 5) return AnswerEarly(s, 200, absl::StatusCode::kInternal, "a request message cut short");
  if (s.body.size() > announced + 5) {
    return AnswerEarly(s, 200, absl::StatusCode::kInternal, "more than one request message");
  }
  if (p[0] != 0) {
    if (s.encoding.empty() || s.encoding == "identity") {
      return AnswerEarly(s, 200, absl::StatusCode::kInternal,
                         "grpc: compressed flag set with identity or empty encoding");
    }
    return AnswerEarly(s, 200, absl::StatusCode::kUnimplemented,
                       absl::StrCat("grpc: Decompressor is not installed for grpc-encoding \"", s.encoding, "\""));
  }
  ready_.push_back(streams_.at(s.id));
}

void Http2ServerSession::Unwatch(ServerStream& s) {
  if (!s.watched) return;
  shared_->deadlines.Remove(*s.watched);
  s.watched.reset();
}

void Http2ServerSession::OnPing() {
  const auto now = std::chrono::steady_clock::now();
  if (std::exchange(answered_since_ping_, false) || !last_ping_) {
    last_ping_ = now;
    ping_strikes_ = 0;
    return;
  }
  const bool open_calls = !streams_.empty();
  if (now - *last_ping_ < (open_calls ? std::chrono::nanoseconds(kPingMinInterval)
                                      : std::chrono::nanoseconds(kPingIdleInterval))) {
    ++ping_strikes_;
  }
  last_ping_ = now;
  if (ping_strikes_ > kMaxPingStrikes) {
    static constexpr std::string_view kWhy = "too_many_pings";
    nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(session_),
                          NGHTTP2_ENHANCE_YOUR_CALM, reinterpret_cast<const uint8_t*>(kWhy.data()), kWhy.size());
    end_after_write_ = true;
  }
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

void Http2ServerSession::CollectLocked() {
  while (out_.size() < kServerWriteBatch) {
    const uint8_t* data = nullptr;
    const ssize_t n = nghttp2_session_mem_send(session_, &data);
    if (n <= 0) {
      if (n < 0) end_after_write_ = true;
      return;
    }
    out_.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
  }
}

void Http2ServerSession::Flush() {
  {
    absl::MutexLock lock(&mu_);
    if (closed_ || writing_) return;
    CollectLocked();
    if (!out_.empty()) {
      writing_ = true;
      WriteLoop();
    }
    if (!writing_ && EndsNowLocked()) ::shutdown(fd_, SHUT_RDWR);
  }
  RunStopsUnlocked();
}

void Http2ServerSession::WriteLoop() {
  while (!out_.empty()) {
    std::string batch;
    batch.swap(out_);
    size_t sent = 0;
    int err = 0;
    mu_.Unlock();
    while (sent < batch.size()) {
      const ssize_t n = ::send(fd_, batch.data() + sent, batch.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        err = n < 0 ? errno : EPIPE;
        break;
      }
    }
    mu_.Lock();
    if (closed_) break;
    if (sent < batch.size()) {
      if (err != EAGAIN && err != EWOULDBLOCK) {
        // The connection is gone; its I/O thread learns it from its read.
        out_.clear();
        end_after_write_ = true;
        break;
      }
      // Older than whatever came meanwhile.
      out_.insert(0, batch, sent, std::string::npos);
      write_blocked_ = true;
      net::post(socket_.get_executor(), [self = shared_from_this()] { self->WaitWritable(); });
      return;  // still the writer, until the socket drains
    }
    CollectLocked();
  }
  writing_ = false;
}

void Http2ServerSession::WaitWritable() {
  socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](const boost::system::error_code& ec) {
    bool resume = false;
    {
      absl::MutexLock lock(&self->mu_);
      if (self->closed_) return;
      self->write_blocked_ = false;
      if (ec) {
        // The read that resumes learns the connection's end.
        self->out_.clear();
        self->writing_ = false;
      } else {
        self->WriteLoop();
        if (!self->writing_ && self->EndsNowLocked()) ::shutdown(self->fd_, SHUT_RDWR);
      }
      resume = self->read_paused_ && !self->write_blocked_;
      if (resume) self->read_paused_ = false;
    }
    self->RunStopsUnlocked();
    if (resume) self->ReadMore();
  });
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
    ready_.clear();
    out_.clear();
    stops.insert(stops.end(), to_stop_.begin(), to_stop_.end());
    to_stop_.clear();
    // A writer still at the socket finds it shut, not closed: the descriptor
    // is closed with the session.
    ::shutdown(fd_, SHUT_RDWR);
  }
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
