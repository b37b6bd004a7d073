#include "pkg/utils/httpserver/connection.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <cerrno>

#include "glog/logging.h"
#include "pkg/utils/httpserver/answer_writer.h"
#include "pkg/utils/httpserver/request_reader.h"

namespace vorn::utils::httpserver {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kWriteTimeout = 60s;
// After an error answer the rest of what the client sends is read and dropped
// for a while, so that closing does not reset the answer away.
constexpr auto kLingerTime = 1s;
// How often connections closed for answer room are logged.
constexpr auto kRoomLogInterval = 10s;
// How long a worker waits for answers closed for room to let their bytes go
// before it writes its own answer anyway.
constexpr auto kRoomWait = 5s;

// The stream-type specific part of a connection.
template <class Stream>
struct StreamOps;

template <>
struct StreamOps<beast::tcp_stream> {
  static beast::tcp_stream& Lowest(beast::tcp_stream& s) { return s; }
  template <class F>
  static void Handshake(beast::tcp_stream&, F&& f) { f(beast::error_code{}); }
};

template <>
struct StreamOps<beast::ssl_stream<beast::tcp_stream>> {
  using S = beast::ssl_stream<beast::tcp_stream>;
  static beast::tcp_stream& Lowest(S& s) { return beast::get_lowest_layer(s); }
  template <class F>
  static void Handshake(S& s, F&& f) {
    s.async_handshake(net::ssl::stream_base::server, std::forward<F>(f));
  }
};

template <class Stream>
class Connection final : public std::enable_shared_from_this<Connection<Stream>>, public AnswerOutput {
  static constexpr bool kPlain = std::is_same_v<Stream, beast::tcp_stream>;
  static constexpr auto kNoDeadline = std::chrono::steady_clock::time_point::max();

 public:
  template <class... Args>
  Connection(std::shared_ptr<ServerShared> shared, std::shared_ptr<ContextLoad> load, Args&&... args)
      : shared_(std::move(shared)),
        load_(std::move(load)),
        stream_(std::forward<Args>(args)...),
        timer_(Lowest().get_executor()),
        reader_(shared_->options.max_body_bytes) {}
  ~Connection() {
    shared_->waiting.Release(waiting_);
    if (counted_) --load_->connections;
  }

  void Run() {
    auto self = this->shared_from_this();
    net::dispatch(Lowest().get_executor(), [self] {
      self->counted_ = true;
      self->load_->Opened();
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

  // Writes from the handler's thread; false once the connection is broken.
  // No read is pending while a handler runs, so a plain socket is written
  // here directly; TLS goes through the connection's I/O thread.
  bool Send(std::span<const net::const_buffer> buffers) override {
    // A body counted while it was written stays counted until it is out, or
    // until what the I/O thread holds of it replaces it.
    const bool counted = std::exchange(holding_, false);
    if (broken_) return false;
    beast::error_code ec;
    if (on_io_thread_) {
      if constexpr (kPlain) {
        if (pending_.empty()) ec = SendDirect(buffers, false, counted);
        else Hold(buffers);
      } else {
        Hold(buffers);
      }
    } else if constexpr (kPlain) {
      ec = SendDirect(buffers, true, counted);
    } else {
      ec = SendThroughIoThread(std::make_shared<std::string>(beast::buffers_to_string(buffers)), counted);
    }
    if (ec) broken_ = true;
    return !ec;
  }
  bool Broken() const override { return broken_; }
  void Break() override { broken_ = true; }
  bool PeerClosed() const override {
    if (broken_) return true;
    // No read is pending while a handler runs, so peeking from this thread
    // does not race the I/O thread.
    char c;
    const int fd = const_cast<Connection*>(this)->Lowest().socket().native_handle();
    ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
    return false;
  }
  bool OnIoThread() const override { return on_io_thread_; }
  void Holding(uint64_t bytes) override {
    if (broken_) return;
    holding_ = true;
    HoldWaiting(bytes, kPlain && !on_io_thread_, !on_io_thread_);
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
    beast::error_code ec;
    Lowest().socket().shutdown(tcp::socket::shutdown_both, ec);
    Lowest().socket().close(ec);
  }

  // This connection's answer of `bytes` waits for its reader. A writer on a
  // worker (`direct`) holds the socket open until it releases the entry, so
  // the socket is shut down at once; otherwise the I/O thread, whose timers
  // may close it meanwhile, shuts it down if it is still open.
  // `wait`: a worker about to make room for the answer waits for room first.
  void HoldWaiting(uint64_t bytes, bool direct, bool wait = false) {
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
    if (wait) {
      shared_->waiting.HoldWithin(waiting_, std::move(close), bytes, kRoomWait);
    } else {
      shared_->waiting.Hold(waiting_, std::move(close), bytes);
    }
    if (auto closed = shared_->waiting.DueClosedCount(kRoomLogInterval)) {
      LOG(WARNING) << "http answers waiting for slow readers passed " << shared_->options.max_waiting_answer_bytes
                   << " bytes: closed " << *closed << " connections whose answers moved least recently";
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
    reader_.Next();
    if (first || buffer_.size() > 0) {
      StartHeader(first);
      return Parse();
    }
    // A kept-alive connection may idle until its next request begins; the
    // header limit counts from there.
    idle_ = true;
    SetDeadline(shared_->options.idle_timeout);
    WaitForBytes();
  }

  void StartHeader(bool first) {
    const auto& o = shared_->options;
    idle_ = false;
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
      std::lock_guard lock(self->timer_mu_);
      self->timer_armed_ = false;
      if (self->deadline_ == kNoDeadline) return;
      if (std::chrono::steady_clock::now() < self->deadline_) return self->ArmTimer();
      self->Close();
    });
  }

  void OnBytes() {
    if (idle_) StartHeader(false);
    Parse();
  }

  void OnReadFailed(beast::error_code ec) {
    if (idle_) return Close();
    if (reader_.ReadFailed(ec) == RequestReader::Step::kMessage) return OnMessage();
    Refuse();
  }

  // Feeds the reader what is buffered, then waits for more or serves.
  void Parse() {
    for (;;) {
      switch (reader_.Feed(buffer_)) {
        case RequestReader::Step::kMore:
          return WaitForBytes();
        case RequestReader::Step::kHeader:
          SetDeadline(shared_->options.read_body_timeout);
          continue;
        case RequestReader::Step::kMessage:
          return OnMessage();
        case RequestReader::Step::kFailed:
          return Refuse();
      }
    }
  }

  // A request the reader failed: its refusal, or the close.
  void Refuse() {
    if (const int status = reader_.Refusal()) return SendPlainAndClose(status);
    Close();
  }

  void OnMessage() {
    // No read limit while the handler runs.
    deadline_ = kNoDeadline;
    if constexpr (!kPlain) Lowest().expires_never();
    const bool probe = shared_->IsProbe(reader_.Target());
    if (!probe && shared_->options.start_handlers_on_io_thread) return ServeOnIoThread();
    HandOver(probe);
  }

  void HandOver(bool probe) {
    auto self = this->shared_from_this();
    if (!shared_->HandOver(probe, [self] { self->Serve(); })) {
      call_.reset();
      SendPlainAndClose(503);
    }
  }

  // A request taken from the reader, kept while a worker goes on with it.
  struct Call {
    Request request;
    bool keep_alive = false;
    bool head = false;
    unsigned version = 11;
    // Set when its handler, started on the I/O thread, handed it off.
    ResponseWriter::Resume resume;
  };

  void TakeCall() {
    RequestReader::Message message = reader_.Take();
    // The peer of a connection does not change: asked once, not per request.
    if (!peer_) {
      peer_.emplace();
      beast::error_code ec;
      auto ep = Lowest().socket().remote_endpoint(ec);
      if (!ec) {
        auto addr = ep.address();
        if (addr.is_v6() && addr.to_v6().is_v4_mapped()) addr = net::ip::make_address_v4(net::ip::v4_mapped, addr.to_v6());
        peer_->address = addr.to_string();
        peer_->port = ep.port();
      }
    }
    call_.emplace(Call{.request = ToRequest(message, *peer_, !kPlain),
                       .keep_alive = message.keep_alive() && !shared_->stopping.load(),
                       .head = message.method() == http::verb::head,
                       .version = message.version()});
  }

  // Run on a worker thread.
  void Serve() {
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

  void ServeRequest() {
    // Taken already when the handler was first started on the I/O thread.
    if (!call_) TakeCall();
    bool again = false;
    {
      AnswerWriter writer(*this, call_->head, call_->version, call_->keep_alive);
      shared_->RunHandler(call_->request, writer, call_->resume);
      again = writer.Finish();
    }
    call_.reset();
    auto self = this->shared_from_this();
    if (again && kPlain && buffer_.size() == 0) {
      AwaitNextRequest();
    } else if (again) {
      net::post(Lowest().get_executor(), [self] { self->Guard([&] { self->ReadRequest(false); }); });
    } else {
      net::post(Lowest().get_executor(), [self] { self->Close(); });
    }
  }

  // Run on the worker that answered: the next request is waited for from
  // here, without waking the I/O thread to do it, which then runs the read
  // when its bytes come. No step of this connection is pending on the I/O
  // thread but its timer, which the lock keeps out until the read is under
  // way.
  void AwaitNextRequest() {
    std::lock_guard lock(timer_mu_);
    ReadRequest(false);
  }

  // Run on the I/O thread; what the socket does not take at once is written
  // asynchronously before the next request is read.
  void ServeOnIoThread() {
    TakeCall();
    bool again = false;
    bool handed_off = false;
    on_io_thread_ = true;
    {
      AnswerWriter writer(*this, call_->head, call_->version, call_->keep_alive);
      shared_->RunHandler(call_->request, writer);
      handed_off = writer.HandedOff();
      if (handed_off) {
        call_->resume = writer.TakeResume();
      } else {
        again = writer.Finish();
      }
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

  void WritePending(size_t from, bool again) {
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

  // Keeps bytes for the I/O thread to write after the handler.
  template <class Buffers>
  void Hold(const Buffers& buffers) {
    for (net::const_buffer b : beast::buffers_range_ref(buffers)) pending_.append(static_cast<const char*>(b.data()), b.size());
  }

  // Without `may_wait` (on the I/O thread), what the socket does not take at
  // once is held instead of waited for.
  // `counted`: the answer already counts as held (see Holding).
  beast::error_code SendDirect(std::span<const net::const_buffer> buffers, bool may_wait, bool counted) {
    // As many as one call takes: a head of many fields and its body, or an
    // answer sent as many shared pieces.
    constexpr size_t kMaxIov = IOV_MAX;
    const int fd = Lowest().socket().native_handle();
    const auto deadline = std::chrono::steady_clock::now() + kWriteTimeout;
    beast::buffers_suffix<std::span<const net::const_buffer>> rest(buffers);
    bool waited = false;
    bool stalled = false;  // the socket refused some of it once
    uint64_t held = 0;
    struct Released {
      Connection* c;
      bool& waited;
      ~Released() {
        if (waited) c->shared_->waiting.Release(c->waiting_);
      }
    } released{this, waited};
    size_t left_bytes = beast::buffer_bytes(rest);
    if (counted || (may_wait && left_bytes >= kAnswerCountedFromBytes)) {
      // A large answer is held as much while it is written as while it
      // waits: counted from the start, many written at once stay bounded.
      waited = true;
      held = left_bytes;
      HoldWaiting(held, may_wait);
    }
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
        // Only an answer that had to wait for its reader has moves to
        // note; one counted from its first byte and taken at once is the
        // newest already, and skips the shared lock.
        if (stalled) shared_->waiting.Moved(waiting_, held);
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return beast::error_code(errno, beast::system_category());
      if (!may_wait) {
        Hold(rest);
        return {};
      }
      stalled = true;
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

  beast::error_code SendThroughIoThread(std::shared_ptr<std::string> data, bool counted) {
    auto done = std::make_shared<std::promise<beast::error_code>>();
    auto future = done->get_future();
    auto self = this->shared_from_this();
    net::post(Lowest().get_executor(), [self, done, data] {
      self->Lowest().expires_after(kWriteTimeout);
      net::async_write(self->stream_, net::buffer(*data),
                       [done, data](beast::error_code ec, size_t) { done->set_value(ec); });
    });
    bool waited = counted;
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

  void SendPlainAndClose(int status) {
    auto answer = std::make_shared<std::string>(ClosingAnswer(status, RefusalBody(status)));
    auto self = this->shared_from_this();
    Lowest().expires_after(5s);
    net::async_write(stream_, net::buffer(*answer), [self, answer](beast::error_code ec, size_t) {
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

  std::shared_ptr<ServerShared> shared_;
  std::shared_ptr<ContextLoad> load_;  // outlives the server, as a connection may
  bool counted_ = false;  // among load_'s connections
  Stream stream_;
  beast::flat_buffer buffer_;
  // The read under way and when it must be done; the timer, when armed, is
  // set no later than that.
  bool idle_ = false;  // between requests: no byte of the next one yet
  std::chrono::steady_clock::time_point deadline_ = kNoDeadline;
  net::steady_timer timer_;
  // Held by the timer's handler, and by a worker while it starts the next
  // read; the I/O thread's other steps never run beside a worker's.
  std::mutex timer_mu_;
  bool timer_armed_ = false;
  std::chrono::steady_clock::time_point timer_at_;
  RequestReader reader_;
  std::optional<Peer> peer_;
  std::optional<Call> call_;
  bool broken_ = false;
  bool on_io_thread_ = false;  // a handler runs on the I/O thread
  std::string pending_;        // its answer's bytes the socket has not taken yet
  bool holding_ = false;       // the handler's answer body counts as held
  WaitingAnswers::Entry waiting_;
};

}  // namespace

void StartConnection(std::shared_ptr<ServerShared> shared, std::shared_ptr<ContextLoad> load, tcp::socket socket) {
  if (shared->options.tls) {
    auto& tls = *shared->options.tls;
    std::make_shared<Connection<beast::ssl_stream<beast::tcp_stream>>>(std::move(shared), std::move(load),
                                                                        std::move(socket), tls)
        ->Run();
  } else {
    std::make_shared<Connection<beast::tcp_stream>>(std::move(shared), std::move(load), std::move(socket))->Run();
  }
}

}  // namespace vorn::utils::httpserver
