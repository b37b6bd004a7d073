#include "pkg/utils/httpserver/server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <future>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

#include "absl/status/status.h"
#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "glog/logging.h"
#include "pkg/utils/httpserver/idle_thread_hook.h"
#include "pkg/utils/httpserver/spare_descriptors.h"
#include "pkg/utils/httpserver/usable_cores.h"
#include "pkg/utils/httpserver/waiting_answers.h"
#include "pkg/utils/httpserver/worker_pool.h"

namespace vorn::utils::httpserver {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kWriteTimeout = 60s;
constexpr uint32_t kHeaderLimit = 1u << 20;
// Beast keeps a field's name and value behind 16-bit offsets (two bytes of
// separator included) and throws for anything longer.
constexpr size_t kFieldLimit = 0xffff - 2;
// After an error answer the rest of what the client sends is read and dropped
// for a while, so that closing does not reset the answer away.
constexpr auto kLingerTime = 1s;
constexpr int kProbeWorkers = 4;
// How long accepting pauses when the process has no descriptor left, and how
// often such failures, and connections closed for answer room, are logged.
constexpr auto kAcceptPause = 100ms;
constexpr auto kLogInterval = 10s;

// A request parser that refuses a field too long to store as too large a
// header, in place of the container's exception.
class RequestParser final : public http::request_parser<http::string_body> {
  void on_field_impl(http::field name, beast::string_view name_string, beast::string_view value,
                     beast::error_code& ec) override {
    if (name_string.size() > kFieldLimit || value.size() > kFieldLimit) {
      ec = http::error::header_limit;
      return;
    }
    get().insert(name, name_string, value);
  }
};

// An answer's status line, fields and blank line, as the library writes them.
std::string AnswerHead(const http::response_header<>& h) {
  const unsigned version = h.version();
  const unsigned code = h.result_int();
  const beast::string_view reason = h.reason();
  size_t size = 13 + reason.size() + 4;
  for (const auto& f : h) size += f.name_string().size() + f.value().size() + 4;
  std::string out;
  out.reserve(size);
  out.append("HTTP/");
  out.push_back(static_cast<char>('0' + version / 10));
  out.push_back('.');
  out.push_back(static_cast<char>('0' + version % 10));
  out.push_back(' ');
  out.push_back(static_cast<char>('0' + code / 100));
  out.push_back(static_cast<char>('0' + (code / 10) % 10));
  out.push_back(static_cast<char>('0' + code % 10));
  out.push_back(' ');
  out.append(reason.data(), reason.size());
  out.append("\r\n");
  for (const auto& f : h) {
    out.append(f.name_string().data(), f.name_string().size());
    out.append(": ");
    out.append(f.value().data(), f.value().size());
    out.append("\r\n");
  }
  out.append("\r\n");
  return out;
}

int Cores() { return UsableCores(); }

int QueueBound(const ServerOptions& o) {
  if (o.max_queued > 0) return o.max_queued;
  return 16 * Cores();
}

// Idle that long, a handler thread leaves, even one of those kept: what a
// burst of work woke does not stay with an idle server.
constexpr auto kKeepIdleWorkers = 2s;

WorkerPoolOptions HandlerPool(const ServerOptions& o) {
  const int max = std::max(o.max_workers, 1);
  return {.threads = std::min(o.worker_threads > 0 ? o.worker_threads : Cores(), max),
          .max_threads = max,
          .max_queued = QueueBound(o),
          .retire_after = kKeepIdleWorkers,
          .keep_idle_for = kKeepIdleWorkers};
}

class ServerImpl;

// The stream-type specific part of a connection.
template <class Stream>
struct StreamOps;

template <>
struct StreamOps<beast::tcp_stream> {
  static beast::tcp_stream& Lowest(beast::tcp_stream& s) { return s; }
  template <class F>
  static void Handshake(beast::tcp_stream&, F&& f) { f(beast::error_code{}); }
  static void Close(beast::tcp_stream& s) {
    beast::error_code ec;
    s.socket().shutdown(tcp::socket::shutdown_both, ec);
    s.socket().close(ec);
  }
};

template <>
struct StreamOps<beast::ssl_stream<beast::tcp_stream>> {
  using S = beast::ssl_stream<beast::tcp_stream>;
  static beast::tcp_stream& Lowest(S& s) { return beast::get_lowest_layer(s); }
  template <class F>
  static void Handshake(S& s, F&& f) {
    s.async_handshake(net::ssl::stream_base::server, std::forward<F>(f));
  }
  static void Close(S& s) {
    beast::error_code ec;
    beast::get_lowest_layer(s).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(s).socket().close(ec);
  }
};

// How long an I/O thread left without connections waits for another before
// it gives back what it holds for serving.
constexpr auto kIdleIoThread = 1s;

// The connections of one I/O context, counted on its thread, and the timer
// that tells the thread it has been idle for a while.
struct ContextLoad {
  explicit ContextLoad(net::io_context& ioc) : idle(ioc) {}

  // On the context's thread.
  void Closed() {
    if (--connections > 0) return;
    idle.expires_after(kIdleIoThread);
    idle.async_wait([this](beast::error_code ec) {
      if (!ec && connections == 0) RunIdleThreadHook();
    });
  }

  std::atomic<int> connections{0};
  net::steady_timer idle;
};

struct ServerShared {
  ServerOptions options;
  Handler handler;
  WorkerPool workers;
  WorkerPool probes;
  WaitingAnswers waiting;
  std::atomic<bool> stopping{false};

  ServerShared(ServerOptions o, Handler h)
      : options(std::move(o)),
        handler(std::move(h)),
        workers(HandlerPool(options)),
        probes({.threads = kProbeWorkers,
                .max_threads = kProbeWorkers,
                .max_queued = QueueBound(options),
                .retire_after = kKeepIdleWorkers,
                .keep_idle_for = kKeepIdleWorkers}),
        waiting(options.max_waiting_answer_bytes) {}

  bool IsProbe(std::string_view target) const {
    const std::string_view path = target.substr(0, target.find('?'));
    return std::find(options.probe_paths.begin(), options.probe_paths.end(), path) != options.probe_paths.end();
  }
};

template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
  static constexpr bool kPlain = std::is_same_v<Stream, beast::tcp_stream>;
  static constexpr auto kNoDeadline = std::chrono::steady_clock::time_point::max();

 public:
  template <class... Args>
  Session(std::shared_ptr<ServerShared> shared, std::shared_ptr<ContextLoad> load, Args&&... args)
      : shared_(std::move(shared)),
        load_(std::move(load)),
        stream_(std::forward<Args>(args)...),
        timer_(Lowest().get_executor()) {}
  ~Session() {
    shared_->waiting.Release(waiting_);
    if (counted_) --load_->connections;
  }

  void Run() {
    auto self = this->shared_from_this();
    net::dispatch(Lowest().get_executor(), [self] {
      self->counted_ = true;
      ++self->load_->connections;
      if (self->shared_->options.read_header_timeout.count() > 0) {
        self->Lowest().expires_after(self->shared_->options.read_header_timeout);
      } else {
        self->Lowest().expires_after(30s);
      }
      StreamOps<Stream>::Handshake(self->stream_, [self](beast::error_code ec) {
        self->Guard([&] {
          if (ec) return self->Close();
          self->ReadRequest(true);
        });
      });
    });
  }

 private:
  beast::tcp_stream& Lowest() { return StreamOps<Stream>::Lowest(stream_); }

  void Close() {
    if (counted_) {
      counted_ = false;
      load_->Closed();
    }
    shared_->waiting.Release(waiting_);
    if constexpr (kPlain) {
      timer_armed_ = false;
      timer_.cancel();
    }
    StreamOps<Stream>::Close(stream_);
  }

  // This connection's answer of `bytes` waits for its reader. A writer on a
  // worker (`direct`) holds the socket open until it releases the entry, so
  // the socket is shut down at once; otherwise the I/O thread, whose timers
  // may close it meanwhile, shuts it down if it is still open.
  void HoldWaiting(uint64_t bytes, bool direct) {
    std::function<void()> close;
    if (direct) {
      close = [fd = Lowest().socket().native_handle()] { ::shutdown(fd, SHUT_RDWR); };
    } else {
      close = [weak = this->weak_from_this(), ex = Lowest().get_executor()] {
        net::post(ex, [weak] {
          auto self = weak.lock();
          if (!self || !self->Lowest().socket().is_open()) return;
          beast::error_code ec;
          self->Lowest().socket().shutdown(tcp::socket::shutdown_both, ec);
        });
      };
    }
    shared_->waiting.Hold(waiting_, std::move(close), bytes);
    if (auto closed = shared_->waiting.DueClosedCount(kLogInterval)) {
      LOG(WARNING) << "http answers waiting for slow readers passed " << shared_->options.max_waiting_answer_bytes
                   << " bytes: closed " << *closed << " connections whose answers moved least recently";
    }
  }

  void ExpiresAfter(std::chrono::milliseconds limit) {
    if (limit.count() > 0) {
      Lowest().expires_after(limit);
    } else {
      Lowest().expires_never();
    }
  }

  // The last guard of a connection's I/O step: a failure drops this
  // connection only.
  template <class F>
  void Guard(F&& step) {
    try {
      step();
    } catch (const std::exception& e) {
      LOG(ERROR) << "http connection dropped: " << e.what();
      Close();
    } catch (...) {
      LOG(ERROR) << "http connection dropped";
      Close();
    }
  }

  // Reading a request: its bytes are fed to the parser on the I/O thread as
  // they come, so that a request that arrives whole is parsed, served and
  // answered in the step that read it, with no hand-offs between reads.
  void ReadRequest(bool first) {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(shared_->options.max_body_bytes);
    if (first || buffer_.size() > 0) {
      StartHeader(first);
      return Parse();
    }
    // A kept-alive connection may idle until its next request begins; the
    // header limit counts from there.
    phase_ = Phase::kIdle;
    SetDeadline(shared_->options.idle_timeout);
    WaitForBytes();
  }

  void StartHeader(bool first) {
    const auto& o = shared_->options;
    phase_ = Phase::kHeader;
    if (o.read_header_timeout.count() > 0) {
      SetDeadline(o.read_header_timeout);
    } else {
      SetDeadline(first ? std::chrono::milliseconds(0) : o.idle_timeout);
    }
  }

  // The time the current read may take, from now; zero means none.
  void SetDeadline(std::chrono::milliseconds limit) {
    deadline_ = limit.count() > 0 ? std::chrono::steady_clock::now() + limit : kNoDeadline;
  }

  // A plain socket is read with the connection's own timer, and without the
  // stream's, which would move a timer for every read. The reactor reads
  // at once only when the socket may hold bytes not yet read: otherwise the
  // read waits for them, with no system call.
  void WaitForBytes() {
    auto self = this->shared_from_this();
    auto done = [self](beast::error_code ec, size_t n) {
      self->Guard([&] {
        if (ec) return self->OnReadFailed(ec);
        self->buffer_.commit(n);
        self->OnBytes();
      });
    };
    if constexpr (kPlain) {
      ArmTimer();
      stream_.socket().async_read_some(buffer_.prepare(ReadSize()), std::move(done));
    } else {
      if (deadline_ == kNoDeadline) {
        Lowest().expires_never();
      } else {
        Lowest().expires_at(deadline_);
      }
      stream_.async_read_some(buffer_.prepare(ReadSize()), std::move(done));
    }
  }

  size_t ReadSize() const {
    constexpr size_t kMin = 4096, kMax = 65536;
    return std::clamp(buffer_.capacity() - buffer_.size(), kMin, kMax);
  }

  // One timer per connection, moved only when a deadline comes nearer: a
  // deadline pushed further off (each kept-alive request) is found when the
  // timer fires, which then waits on for it.
  void ArmTimer() {
    if (deadline_ == kNoDeadline || (timer_armed_ && timer_at_ <= deadline_)) return;
    timer_armed_ = true;
    timer_at_ = deadline_;
    timer_.expires_at(deadline_);
    timer_.async_wait([weak = this->weak_from_this()](beast::error_code ec) {
      // Aborted: moved, or the connection closed.
      if (ec == net::error::operation_aborted) return;
      auto self = weak.lock();
      if (!self) return;
      self->timer_armed_ = false;
      if (self->deadline_ == kNoDeadline) return;
      if (std::chrono::steady_clock::now() < self->deadline_) return self->ArmTimer();
      self->Close();
    });
  }

  void OnBytes() {
    if (phase_ == Phase::kIdle) StartHeader(false);
    Parse();
  }

  void OnReadFailed(beast::error_code ec) {
    switch (phase_) {
      case Phase::kIdle:
        return Close();
      case Phase::kHeader:
        if (ec == net::error::eof) {
          if (!parser_->got_some()) return OnHeaderFailed(http::error::end_of_stream);
          ec = {};
          parser_->put_eof(ec);
          if (!ec) ec = http::error::partial_message;
        }
        return OnHeaderFailed(ec);
      case Phase::kBody:
        if (ec == net::error::eof) {
          ec = {};
          parser_->put_eof(ec);
          if (!ec && parser_->is_done()) return OnMessage();
        }
        return OnBodyFailed(ec ? ec : http::error::partial_message);
    }
  }

  // Feeds the parser what is buffered, then waits for more or serves.
  void Parse() {
    for (;;) {
      if (parser_->is_done()) return OnMessage();
      if (buffer_.size() == 0) return WaitForBytes();
      beast::error_code ec;
      const bool had_header = parser_->is_header_done();
      const size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == http::error::need_more) return WaitForBytes();
      if (ec) return had_header ? OnBodyFailed(ec) : OnHeaderFailed(ec);
      if (!had_header && parser_->is_header_done() && !OnHeaderDone()) return;
      if (used == 0 && !parser_->is_done()) return WaitForBytes();
    }
  }

  void OnHeaderFailed(beast::error_code ec) {
    if (ec == http::error::header_limit) return SendPlainAndClose(431, "431 Request Header Fields Too Large");
    if (ec == http::error::body_limit) return SendPlainAndClose(413, "413 Request Entity Too Large");
    if (ec != http::error::end_of_stream && ec != beast::error::timeout && ec != net::error::operation_aborted &&
        ec != net::error::connection_reset && ec != net::error::eof) {
      return SendPlainAndClose(400, "400 Bad Request");
    }
    Close();
  }

  // False when the request was answered already.
  bool OnHeaderDone() {
    if (auto len = parser_->content_length(); len && *len > shared_->options.max_body_bytes) {
      SendPlainAndClose(413, "413 Request Entity Too Large");
      return false;
    }
    phase_ = Phase::kBody;
    SetDeadline(shared_->options.read_body_timeout);
    return true;
  }

  void OnBodyFailed(beast::error_code ec) {
    if (ec == http::error::body_limit) return SendPlainAndClose(413, "413 Request Entity Too Large");
    // A body that does not arrive in time ends the connection.
    Close();
  }

  void OnMessage() {
    // No read limit while the handler runs.
    deadline_ = kNoDeadline;
    if constexpr (!kPlain) Lowest().expires_never();
    const auto target = parser_->get().target();
    const bool probe = shared_->IsProbe(std::string_view(target.data(), target.size()));
    if (!probe && shared_->options.start_handlers_on_io_thread) return ServeOnIoThread();
    HandOver(probe);
  }

  void HandOver(bool probe) {
    auto self = this->shared_from_this();
    if (!(probe ? shared_->probes : shared_->workers).Submit([self] { self->Serve(); })) {
      LOG_EVERY_N(WARNING, 1000) << "http workers busy: " << google::COUNTER << " requests refused with 503 so far";
      call_.reset();
      SendPlainAndClose(503, "503 Service Unavailable");
    }
  }

  // A request taken from the parser, kept while its handler may be started
  // a second time on a worker.
  struct Call {
    Request request;
    bool keep_alive = false;
    bool head = false;
    unsigned version = 11;
  };

  void TakeCall();
  class Writer;
  void RunHandler(Writer& writer);
  // Run on a worker thread.
  void Serve();
  void ServeRequest();
  // Run on the I/O thread; what the socket does not take at once is written
  // asynchronously before the next request is read.
  void ServeOnIoThread();
  void WritePending(size_t from, bool again);

  // Writes from the handler's thread; false once the connection is broken.
  // No read is pending while a handler runs, so a plain socket is written
  // here directly; TLS goes through the connection's I/O thread.
  template <class Buffers>
  bool Send(const Buffers& buffers) {
    if (broken_) return false;
    beast::error_code ec;
    if (on_io_thread_) {
      if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
        if (pending_.empty()) ec = SendDirect(buffers, false);
        else Hold(buffers);
      } else {
        Hold(buffers);
      }
    } else if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      ec = SendDirect(buffers);
    } else {
      ec = SendThroughIoThread(std::make_shared<std::string>(beast::buffers_to_string(buffers)));
    }
    if (ec) broken_ = true;
    return !ec;
  }

  // Sends a message (or only its header) through Send.
  template <class Serializer>
  bool SendMessage(Serializer& sr, bool header_only) {
    if (header_only) sr.split(true);
    beast::error_code ec;
    bool sent = true;
    while (sent && !(header_only ? sr.is_header_done() : sr.is_done())) {
      sr.next(ec, [&](beast::error_code&, const auto& buffers) {
        const size_t n = beast::buffer_bytes(buffers);
        sent = Send(buffers);
        sr.consume(n);
      });
      if (ec) broken_ = true;
      sent = sent && !ec;
    }
    return sent;
  }

  // Keeps bytes for the I/O thread to write after the handler.
  template <class Buffers>
  void Hold(const Buffers& buffers) {
    for (net::const_buffer b : beast::buffers_range_ref(buffers)) pending_.append(static_cast<const char*>(b.data()), b.size());
  }

  // Without `may_wait` (on the I/O thread), what the socket does not take at
  // once is held instead of waited for.
  template <class Buffers>
  beast::error_code SendDirect(const Buffers& buffers, bool may_wait = true) {
    // As many as one call takes: a head of many fields and its body, or an
    // answer sent as many shared pieces.
    constexpr size_t kMaxIov = IOV_MAX;
    const int fd = Lowest().socket().native_handle();
    const auto deadline = std::chrono::steady_clock::now() + kWriteTimeout;
    beast::buffers_suffix<Buffers> rest(buffers);
    bool waited = false;
    uint64_t held = 0;
    struct Released {
      Session* s;
      bool& waited;
      ~Released() {
        if (waited) s->shared_->waiting.Release(s->waiting_);
      }
    } released{this, waited};
    size_t left_bytes = beast::buffer_bytes(rest);
    while (left_bytes > 0) {
      std::array<iovec, kMaxIov> iov;
      size_t n = 0;
      for (auto it = net::buffer_sequence_begin(rest); it != net::buffer_sequence_end(rest) && n < kMaxIov; ++it) {
        net::const_buffer b = *it;
        if (b.size() == 0) continue;
        iov[n++] = {const_cast<void*>(b.data()), b.size()};
      }
      msghdr msg{};
      msg.msg_iov = iov.data();
      msg.msg_iovlen = n;
      const ssize_t sent = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent >= 0) {
        rest.consume(static_cast<size_t>(sent));
        left_bytes -= static_cast<size_t>(sent);
        if (waited) shared_->waiting.Moved(waiting_, held);
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return beast::error_code(errno, beast::system_category());
      if (!may_wait) {
        Hold(rest);
        return {};
      }
      if (!waited) {
        // The whole message stays in memory until it is out.
        waited = true;
        held = beast::buffer_bytes(buffers);
        HoldWaiting(held, true);
      }
      // The peer reads slowly: wait for room, a little at a time so that a
      // shutdown is noticed.
      for (;;) {
        if (shared_->stopping.load()) return net::error::operation_aborted;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return beast::error::timeout;
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 200)));
        if (ready > 0 || (ready < 0 && errno != EINTR)) break;
      }
    }
    return {};
  }

  beast::error_code SendThroughIoThread(std::shared_ptr<std::string> data) {
    auto done = std::make_shared<std::promise<beast::error_code>>();
    auto future = done->get_future();
    auto self = this->shared_from_this();
    net::post(Lowest().get_executor(), [self, done, data] {
      self->Lowest().expires_after(kWriteTimeout);
      net::async_write(self->stream_, net::buffer(*data),
                       [done, data](beast::error_code ec, size_t) { done->set_value(ec); });
    });
    bool waited = false;
    while (future.wait_for(200ms) != std::future_status::ready) {
      if (!waited) {
        waited = true;
        HoldWaiting(data->size(), false);
      }
      if (shared_->stopping.load()) {
        if (waited) shared_->waiting.Release(waiting_);
        return net::error::operation_aborted;
      }
    }
    if (waited) shared_->waiting.Release(waiting_);
    return future.get();
  }

  void SendPlainAndClose(int status, std::string body) {
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), 11);
    res->set(http::field::content_type, "text/plain; charset=utf-8");
    res->set(http::field::connection, "close");
    res->body() = std::move(body);
    res->prepare_payload();
    auto self = this->shared_from_this();
    Lowest().expires_after(5s);
    http::async_write(stream_, *res, [self, res](beast::error_code ec, size_t) {
      self->Guard([&] {
        if (ec) return self->Close();
        self->Linger();
      });
    });
  }

  // Ends our side, then drops what the client still sends until it closes
  // or the linger time is over.
  void Linger() {
    beast::error_code ec;
    Lowest().socket().shutdown(tcp::socket::shutdown_send, ec);
    Lowest().expires_after(kLingerTime);
    Drain(std::make_shared<std::array<char, 16384>>());
  }

  void Drain(std::shared_ptr<std::array<char, 16384>> scratch) {
    auto self = this->shared_from_this();
    Lowest().async_read_some(net::buffer(*scratch), [self, scratch](beast::error_code ec, size_t) {
      self->Guard([&] {
        if (ec) return self->Close();
        self->Drain(scratch);
      });
    });
  }

  friend class Writer;

  class Writer final : public ResponseWriter {
   public:
    Writer(Session* s, bool head, unsigned version) : s_(s), head_(head), version_(version) {}

    void SetStatus(int status) override {
      if (!sent_) status_ = status;
    }
    int Status() const override { return status_; }
    void SetHeader(std::string_view name, std::string_view value) override {
      if (sent_) return;
      header_.set(beast::string_view(name.data(), name.size()), beast::string_view(value.data(), value.size()));
    }
    void AddHeader(std::string_view name, std::string_view value) override {
      if (sent_) return;
      header_.insert(beast::string_view(name.data(), name.size()), beast::string_view(value.data(), value.size()));
    }
    void DeleteHeader(std::string_view name) override {
      if (!sent_) header_.erase(beast::string_view(name.data(), name.size()));
    }
    std::string_view GetHeader(std::string_view name) const override {
      auto it = header_.find(beast::string_view(name.data(), name.size()));
      if (it == header_.end()) return {};
      return std::string_view(it->value().data(), it->value().size());
    }
    bool Write(std::string_view data) override {
      if (s_->broken_) return false;
      written_ += data.size();
      if (!streaming_) {
        Flatten();
        buffer_.append(data);
        return true;
      }
      if (head_ || data.empty()) return true;
      return s_->Send(http::make_chunk(net::buffer(data.data(), data.size())));
    }
    // Kept as views while they are all the body; a later write copies them.
    bool WriteShared(std::span<const std::string_view> pieces, std::shared_ptr<const void> keep) override {
      if (s_->broken_) return false;
      std::vector<net::const_buffer> buffers;
      // With room for the head that goes before them.
      buffers.reserve(pieces.size() + 1);
      size_t size = 0;
      for (std::string_view piece : pieces) {
        if (piece.empty()) continue;
        buffers.emplace_back(piece.data(), piece.size());
        size += piece.size();
      }
      written_ += size;
      if (streaming_) {
        if (head_ || size == 0) return true;
        return s_->Send(http::make_chunk(buffers));
      }
      if (!buffer_.empty() || !shared_.empty()) {
        Flatten();
        for (net::const_buffer b : buffers) buffer_.append(static_cast<const char*>(b.data()), b.size());
        return true;
      }
      shared_ = std::move(buffers);
      shared_size_ = size;
      keep_ = std::move(keep);
      return true;
    }
    bool Flush() override {
      if (s_->broken_) return false;
      Flatten();
      if (!streaming_) {
        if (!StatusFits()) return false;
        streaming_ = true;
        sent_ = true;
        http::response<http::empty_body> res(static_cast<http::status>(status_), version_);
        res.base() = header_;
        res.result(static_cast<unsigned>(status_));
        res.version(version_);
        res.chunked(!head_);
        res.keep_alive(false);
        http::response_serializer<http::empty_body> sr(res);
        if (!s_->SendMessage(sr, true)) return false;
        std::string pending;
        pending.swap(buffer_);
        written_ -= pending.size();
        if (!pending.empty()) return Write(pending);
      }
      return true;
    }
    size_t BytesWritten() const override { return written_; }
    bool HeadersSent() const override { return sent_; }
    void Abort() override { s_->broken_ = true; }
    bool HandOff() override {
      if (!s_->on_io_thread_ || sent_ || s_->broken_) return false;
      handed_off_ = true;
      return true;
    }
    bool HandedOff() const { return handed_off_; }
    void AddTrailer(std::string_view name, std::string_view value) override {
      trailer_.insert(beast::string_view(name.data(), name.size()), beast::string_view(value.data(), value.size()));
    }
    bool PeerClosed() const override {
      if (s_->broken_) return true;
      // No read is pending while a handler runs, so peeking from this thread
      // does not race the I/O thread.
      char c;
      auto fd = s_->Lowest().socket().native_handle();
      ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n == 0) return true;
      if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
      return false;
    }

    // Ends the response; true when the connection may serve another request.
    bool Finish(bool keep_alive) {
      if (s_->broken_) return false;
      if (streaming_) {
        if (!head_) s_->Send(http::make_chunk_last(trailer_));
        return false;
      }
      if (!StatusFits()) return false;
      sent_ = true;
      http::response<http::string_body> res(static_cast<http::status>(status_), version_);
      res.base() = std::move(header_);
      res.result(static_cast<unsigned>(status_));
      res.version(version_);
      const bool no_body = status_ == 204 || status_ == 304 || (status_ >= 100 && status_ < 200);
      if (!no_body) res.content_length(shared_.empty() ? buffer_.size() : shared_size_);
      res.keep_alive(keep_alive);
      // The bytes the library's serializer writes, in two buffers rather
      // than one per field.
      const std::string head = AnswerHead(res.base());
      if (!shared_.empty() && !no_body && !head_) {
        shared_.insert(shared_.begin(), net::buffer(head));
        return s_->Send(shared_) && keep_alive;
      }
      const std::array<net::const_buffer, 2> answer = {net::buffer(head),
                                                       net::buffer(no_body || head_ ? std::string_view() : buffer_)};
      return s_->Send(answer) && keep_alive;
    }

   private:
    // The shared pieces, copied into the buffer.
    void Flatten() {
      if (shared_.empty()) return;
      buffer_.reserve(buffer_.size() + shared_size_);
      for (net::const_buffer b : shared_) buffer_.append(static_cast<const char*>(b.data()), b.size());
      shared_.clear();
      shared_size_ = 0;
      keep_.reset();
    }

    // No status line carries more than three digits: the connection is
    // dropped without an answer.
    bool StatusFits() {
      if (status_ >= 0 && status_ <= 999) return true;
      LOG(ERROR) << "http connection dropped: invalid status-code";
      s_->broken_ = true;
      return false;
    }

    Session* s_;
    bool head_;
    unsigned version_;
    int status_ = 200;
    http::response_header<> header_;
    http::fields trailer_;
    std::string buffer_;
    // Or the body as views of texts `keep_` holds (see WriteShared).
    std::vector<net::const_buffer> shared_;
    size_t shared_size_ = 0;
    std::shared_ptr<const void> keep_;
    size_t written_ = 0;
    bool streaming_ = false;
    bool sent_ = false;
    bool handed_off_ = false;
  };

  std::shared_ptr<ServerShared> shared_;
  std::shared_ptr<ContextLoad> load_;  // outlives the server, as a session may
  bool counted_ = false;  // among load_'s connections
  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  // The read under way and when it must be done; the timer, when armed, is
  // set no later than that.
  enum class Phase { kIdle, kHeader, kBody } phase_ = Phase::kHeader;
  std::chrono::steady_clock::time_point deadline_ = kNoDeadline;
  net::steady_timer timer_;
  bool timer_armed_ = false;
  std::chrono::steady_clock::time_point timer_at_;
  std::optional<std::pair<std::string, uint16_t>> peer_;  // address and port; "" and 0 when unknown
  std::optional<Call> call_;
  bool broken_ = false;
  bool on_io_thread_ = false;  // a handler runs on the I/O thread
  std::string pending_;        // its answer's bytes the socket has not taken yet
  WaitingAnswers::Entry waiting_;
};

template <class Stream>
void Session<Stream>::Serve() {
  try {
    ServeRequest();
    return;
  } catch (const std::exception& e) {
    LOG(ERROR) << "http connection dropped: " << e.what();
  } catch (...) {
    LOG(ERROR) << "http connection dropped";
  }
  broken_ = true;
  auto self = this->shared_from_this();
  net::post(Lowest().get_executor(), [self] { self->Close(); });
}

template <class Stream>
void Session<Stream>::TakeCall() {
  auto msg = parser_->release();
  Call& call = call_.emplace();
  Request& req = call.request;
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  if (auto q = req.target.find('?'); q != std::string::npos) {
    req.path = req.target.substr(0, q);
    req.query = req.target.substr(q + 1);
  } else {
    req.path = req.target;
  }
  for (const auto& f : msg) {
    req.headers.push_back({std::string(f.name_string()), std::string(f.value())});
  }
  req.body = std::move(msg.body());
  // The peer of a connection does not change: asked once, not per request.
  if (!peer_) {
    peer_.emplace();
    beast::error_code ec;
    auto ep = Lowest().socket().remote_endpoint(ec);
    if (!ec) {
      auto addr = ep.address();
      if (addr.is_v6() && addr.to_v6().is_v4_mapped()) addr = net::ip::make_address_v4(net::ip::v4_mapped, addr.to_v6());
      peer_->first = addr.to_string();
      peer_->second = ep.port();
    }
  }
  req.remote_address = peer_->first;
  req.remote_port = peer_->second;
  req.tls = !std::is_same_v<Stream, beast::tcp_stream>;
  req.version = msg.version();
  call.keep_alive = msg.keep_alive() && !shared_->stopping.load();
  call.head = msg.method() == http::verb::head;
  call.version = msg.version();
}

template <class Stream>
void Session<Stream>::RunHandler(Writer& writer) {
  try {
    shared_->handler(call_->request, writer);
  } catch (const std::exception& e) {
    LOG(ERROR) << "http handler failed: " << e.what();
    if (!writer.HeadersSent()) {
      writer.SetStatus(500);
    }
  } catch (...) {
    LOG(ERROR) << "http handler failed";
    if (!writer.HeadersSent()) writer.SetStatus(500);
  }
}

template <class Stream>
void Session<Stream>::ServeRequest() {
  // Taken already when the handler was first started on the I/O thread.
  if (!call_) TakeCall();
  bool again = false;
  {
    Writer writer(this, call_->head, call_->version);
    RunHandler(writer);
    again = writer.Finish(call_->keep_alive);
  }
  call_.reset();
  auto self = this->shared_from_this();
  if (again) {
    net::post(Lowest().get_executor(), [self] { self->Guard([&] { self->ReadRequest(false); }); });
  } else {
    net::post(Lowest().get_executor(), [self] { self->Close(); });
  }
}

template <class Stream>
void Session<Stream>::ServeOnIoThread() {
  TakeCall();
  bool again = false;
  bool handed_off = false;
  on_io_thread_ = true;
  {
    Writer writer(this, call_->head, call_->version);
    RunHandler(writer);
    handed_off = writer.HandedOff();
    if (!handed_off) again = writer.Finish(call_->keep_alive);
  }
  on_io_thread_ = false;
  if (handed_off) return HandOver(false);
  call_.reset();
  if (pending_.empty() || broken_) {
    pending_.clear();
    if (!again) return Close();
    // A request already buffered is read in a later step, so that a client
    // that keeps sending never deepens this one.
    if (buffer_.size() > 0) {
      auto self = this->shared_from_this();
      return net::post(Lowest().get_executor(), [self] { self->Guard([&] { self->ReadRequest(false); }); });
    }
    return ReadRequest(false);
  }
  Lowest().expires_after(kWriteTimeout);
  HoldWaiting(pending_.size(), false);
  WritePending(0, again);
}

template <class Stream>
void Session<Stream>::WritePending(size_t from, bool again) {
  auto self = this->shared_from_this();
  stream_.async_write_some(net::buffer(pending_.data() + from, pending_.size() - from),
                           [self, from, again](beast::error_code ec, size_t n) {
                             self->Guard([&] {
                               const size_t done = from + n;
                               if (!ec && done < self->pending_.size()) {
                                 self->shared_->waiting.Moved(self->waiting_, self->pending_.size() - done);
                                 return self->WritePending(done, again);
                               }
                               self->shared_->waiting.Release(self->waiting_);
                               self->pending_.clear();
                               if (ec || !again) return self->Close();
                               self->ReadRequest(false);
                             });
                           });
}

class ServerImpl final : public Server {
 public:
  ServerImpl(ServerOptions options, Handler handler)
      : shared_(std::make_shared<ServerShared>(std::move(options), std::move(handler))),
        contexts_(Contexts(shared_->options)),
        acceptor_(*contexts_.front()),
        accept_pause_(*contexts_.front()) {}

  ~ServerImpl() override { Shutdown(); }

  absl::Status Listen() {
    const auto& o = shared_->options;
    beast::error_code ec;
    net::ip::address addr;
    if (o.host.empty() || o.host == "::") {
      addr = net::ip::address_v6::any();
    } else {
      addr = net::ip::make_address(o.host, ec);
      if (ec) return absl::InvalidArgumentError("listen tcp " + JoinHostPort(o.host, o.port) + ": invalid address");
    }
    tcp::endpoint ep(addr, static_cast<uint16_t>(o.port));
    auto fail = [&](std::string_view what) {
      return absl::UnavailableError("listen tcp " + JoinHostPort(o.host, o.port) + ": " + std::string(what) + ": " + ec.message());
    };
    acceptor_.open(ep.protocol(), ec);
    if (ec) return fail("socket");
    if (addr.is_v6()) acceptor_.set_option(net::ip::v6_only(false), ec);
    acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    acceptor_.bind(ep, ec);
    if (ec) return fail("bind");
    acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return fail("listen");
    port_ = acceptor_.local_endpoint().port();
    // Each context makes its descriptors (epoll, eventfd) for its first
    // socket: made now, a full file table later cannot stop accepting there.
    for (auto& ioc : contexts_) {
      tcp::socket warm(*ioc);
      // A context with no connection yet must not run out of work.
      busy_.push_back(net::make_work_guard(*ioc));
      loads_.push_back(std::make_shared<ContextLoad>(*ioc));
    }
    threads_.resize(contexts_.size());
    Accept();
    StartThread(0);
    return absl::OkStatus();
  }

  // A context's thread starts with its first connection: a listener that
  // is never busy keeps one thread, the one that accepts.
  void StartThread(size_t index) {
    std::lock_guard lock(threads_mu_);
    if (shared_->stopping || threads_[index].joinable()) return;
    threads_[index] = std::thread([this, &ioc = *contexts_[index]] { RunIo(ioc); });
  }

  int Port() const override { return port_; }

  void Shutdown() override {
    std::call_once(shutdown_once_, [this] {
      shared_->stopping = true;
      net::post(*contexts_.front(), [this] {
        beast::error_code ec;
        acceptor_.close(ec);
        accept_pause_.cancel();
      });
      // Handlers still running hold sessions whose sockets belong to the I/O
      // context: let them end (their writes fail from now on) before it stops.
      shared_->workers.WaitIdle();
      shared_->probes.WaitIdle();
      for (auto& ioc : contexts_) ioc->stop();
      std::vector<std::thread> threads;
      {
        std::lock_guard lock(threads_mu_);
        threads.swap(threads_);
      }
      for (auto& t : threads) {
        if (t.joinable()) t.join();
      }
      std::lock_guard lock(wait_mu_);
      stopped_ = true;
      wait_cv_.notify_all();
    });
  }

  void Wait() override {
    // The caller has started the server and now only waits.
    RunIdleThreadHook();
    std::unique_lock lock(wait_mu_);
    wait_cv_.wait(lock, [this] { return stopped_; });
  }

 private:
  // No exception leaves an I/O thread: a failure is logged and the thread goes
  // on serving (the connection whose handler threw is gone with it).
  void RunIo(net::io_context& ioc) {
    for (;;) {
      try {
        ioc.run();
        return;
      } catch (const std::exception& e) {
        LOG(ERROR) << "http I/O failed: " << e.what();
      } catch (...) {
        LOG(ERROR) << "http I/O failed";
      }
    }
  }

  void Accept() {
    // Connections are dealt out over the threads; each has a context of its
    // own, so a connection's steps stay on one thread and wake no other.
    const size_t index = next_context_++ % contexts_.size();
    auto& ioc = *contexts_[index];
    try {
      acceptor_.async_accept(ioc.get_executor(), [this, index](beast::error_code ec, tcp::socket socket) {
        if (ec) {
          if (ec == net::error::operation_aborted) return;
          if (OutOfDescriptors(ec)) return PauseAccepting(ec);
          LOG(WARNING) << "http accept failed: " << ec.message();
        } else {
          try {
            socket.set_option(tcp::no_delay(true), ec);
            StartThread(index);
            const std::shared_ptr<ContextLoad>& load = loads_[index];
            if (shared_->options.tls) {
              std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(shared_, load, std::move(socket),
                                                                              *shared_->options.tls)
                  ->Run();
            } else {
              std::make_shared<Session<beast::tcp_stream>>(shared_, load, std::move(socket))->Run();
            }
          } catch (const std::exception& e) {
            // That connection only; accepting goes on.
            LOG(ERROR) << "http connection dropped: " << e.what();
          }
        }
        if (!shared_->stopping) Accept();
      });
    } catch (const boost::system::system_error& e) {
      // Starting an accept can need descriptors of its own; without them the
      // loop would end here for good.
      PauseAccepting(e.code());
    }
  }

  static bool OutOfDescriptors(const beast::error_code& ec) {
    return ec == net::error::no_descriptors || ec.value() == ENFILE || ec == net::error::no_buffer_space ||
           ec == net::error::no_memory;
  }

  // Accepting again at once would fail again at once: the spares go, the
  // connection waiting first is taken with one and closed (its client learns
  // at once), and accepting resumes after a pause once the spares can be
  // taken back. Open connections are served on.
  void PauseAccepting(const beast::error_code& ec) {
    ++accept_failures_;
    if (spare_.held()) {
      spare_.Release();
      const int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    const auto now = std::chrono::steady_clock::now();
    if (!last_accept_line_ || now - *last_accept_line_ >= kLogInterval) {
      last_accept_line_ = now;
      LOG(WARNING) << "http accept failed: " << ec.message() << " (" << std::exchange(accept_failures_, 0)
                   << " times since the last such line); accepting pauses "
                   << std::chrono::duration_cast<std::chrono::milliseconds>(kAcceptPause).count()
                   << " ms each time, open connections are served on";
    }
    accept_pause_.expires_after(kAcceptPause);
    accept_pause_.async_wait([this, ec](beast::error_code wait_ec) {
      if (wait_ec || shared_->stopping) return;
      if (!spare_.Take()) return PauseAccepting(ec);
      Accept();
    });
  }

  std::shared_ptr<ServerShared> shared_;
  static std::vector<std::unique_ptr<net::io_context>> Contexts(const ServerOptions& o) {
    const int n = o.io_threads > 0 ? o.io_threads : std::clamp(Cores(), 1, 4);
    std::vector<std::unique_ptr<net::io_context>> contexts;
    for (int i = 0; i < n; ++i) contexts.push_back(std::make_unique<net::io_context>(1));
    return contexts;
  }

  std::vector<std::unique_ptr<net::io_context>> contexts_;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> busy_;
  size_t next_context_ = 0;  // touched by the accepting thread only
  tcp::acceptor acceptor_;
  // Touched by the accepting thread only.
  net::steady_timer accept_pause_;
  // Two: the least a pipe takes.
  SpareDescriptors spare_{2};
  int64_t accept_failures_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_accept_line_;
  std::vector<std::shared_ptr<ContextLoad>> loads_;  // by context
  std::mutex threads_mu_;
  std::vector<std::thread> threads_;  // by context; started as needed
  int port_ = 0;
  std::once_flag shutdown_once_;
  std::mutex wait_mu_;
  std::condition_variable wait_cv_;
  bool stopped_ = false;
};

}  // namespace

std::string_view Request::HeaderValue(std::string_view name) const {
  for (const auto& h : headers) {
    if (beast::iequals(h.name, beast::string_view(name.data(), name.size()))) return h.value;
  }
  return {};
}

bool Request::HasHeader(std::string_view name) const {
  for (const auto& h : headers) {
    if (beast::iequals(h.name, beast::string_view(name.data(), name.size()))) return true;
  }
  return false;
}

absl::StatusOr<std::unique_ptr<Server>> Server::Start(ServerOptions options, Handler handler) {
  auto server = std::make_unique<ServerImpl>(std::move(options), std::move(handler));
  if (auto st = server->Listen(); !st.ok()) return st;
  return std::unique_ptr<Server>(std::move(server));
}

std::string JoinHostPort(std::string_view host, int port) {
  if (host.find(':') != std::string_view::npos) return "[" + std::string(host) + "]:" + std::to_string(port);
  return std::string(host) + ":" + std::to_string(port);
}

std::string_view StatusText(int status) {
  auto sv = http::obsolete_reason(static_cast<http::status>(status));
  if (sv == "<unknown-status>") return {};
  return std::string_view(sv.data(), sv.size());
}

}  // namespace vorn::utils::httpserver
