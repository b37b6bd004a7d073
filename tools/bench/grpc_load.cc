// A small load client for the RPC port: C connections, each with one call in
// flight, making the same unary call for a fixed time with a bearer token.
// It speaks plaintext HTTP/2 itself: each of a few threads runs an epoll
// loop over its share of the connections, one HTTP/2 session each, so that
// the client stays cheap and the server is what saturates. Prints one line:
// answered requests, errors, answered requests per second, their latency
// percentiles and the client's own CPU time per answered request.
//
//   grpc_load --target 127.0.0.1:PORT --method /pkg.Service/Method
//             --request-type pkg.Message --json '{...}' --token T
//             [--connections 64] [--threads 4] [--seconds 10]
#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/util/json_util.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pkg/utils/grpc/grpc_wire.h"
#include "pkg/utils/grpc/message_prefix.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kUsage[] =
    "usage: grpc_load --target HOST:PORT --method /pkg.Service/Method --request-type pkg.Message\n"
    "                 --token T [--json '{...}'] [--connections 64] [--threads 4] [--seconds 10]\n"
    "Prints: requests= errors= rps= p50_ms= p99_ms= client_cpu_us=\n";

constexpr size_t kReadChunk = 64 * 1024;
// Large enough that a list of a thousand units flows without waiting for
// window updates.
constexpr uint32_t kStreamWindow = 8 * 1024 * 1024;
constexpr int32_t kConnectionWindow = 64 * 1024 * 1024;
constexpr uint32_t kMaxFrame = 1024 * 1024;
constexpr auto kConnectTimeout = std::chrono::seconds(10);
// How long the calls in flight at the end may take to be answered.
constexpr auto kDrainTimeout = std::chrono::seconds(5);
constexpr int kUnavailable = static_cast<int>(absl::StatusCode::kUnavailable);

std::map<std::string, std::string> Flags(int argc, char** argv) {
  std::map<std::string, std::string> out;
  for (int i = 1; i < argc; ++i) {
    std::string k = argv[i];
    if (k == "--help" || k == "-h") {
      out["help"] = "";
      continue;
    }
    if (k.rfind("--", 0) == 0 && i + 1 < argc) out[k.substr(2)] = argv[++i];
  }
  return out;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

nghttp2_nv Header(std::string_view name, std::string_view value) {
  // The texts live as long as the run: nghttp2 need not copy them.
  return nghttp2_nv{const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(name.data())),
                    const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(value.data())), name.size(), value.size(),
                    NGHTTP2_NV_FLAG_NO_COPY_NAME | NGHTTP2_NV_FLAG_NO_COPY_VALUE};
}

// What every call of a run shares.
struct Load {
  std::string target;
  std::string method;
  std::string authorization;
  // The request with its 5-byte gRPC prefix.
  std::string body;
  // No "grpc-timeout": the calls have no deadline, so the server keeps no
  // timer for them, as for the clients it serves.
  std::vector<nghttp2_nv> headers;
  std::atomic<bool> stop = false;
  std::atomic<bool> said = false;
};

struct Worker;

// One connection and its call, started again each time it is answered.
struct Conn {
  Load* load = nullptr;
  Worker* worker = nullptr;
  int fd = -1;
  nghttp2_session* session = nullptr;
  bool settings_seen = false;
  bool going_away = false;
  uint32_t watched = 0;
  // Frames the socket did not take yet.
  std::string out;
  size_t out_sent = 0;
  // The call in flight, if busy.
  bool busy = false;
  int32_t stream_id = -1;
  size_t sent = 0;
  Clock::time_point started;
  int http_status = 0;
  int grpc_status = -1;
  std::string grpc_message;
};

// A thread's share of the connections and what it measured.
struct Worker {
  std::vector<Conn*> conns;
  std::vector<double> latencies;
  long errors = 0;
  int in_flight = 0;
  int live = 0;
  int epoll_fd = -1;
};

void Fail(Conn& c, int code, const std::string& text) {
  if (c.worker->errors++ == 0 && !c.load->said.exchange(true)) {
    std::fprintf(stderr, "first error: code %d: %s\n", code, text.c_str());
  }
}

// The answer of a closed stream: an HTTP 200 whose trailers (or lone
// headers) carry "grpc-status" 0.
void Finish(Conn& c, uint32_t error_code) {
  c.busy = false;
  --c.worker->in_flight;
  namespace wire = vorn::utils::grpc;
  if (error_code != NGHTTP2_NO_ERROR) {
    Fail(c, static_cast<int>(wire::CodeOfResetStream(error_code)),
         std::string("stream reset: ") + nghttp2_http2_strerror(error_code));
  } else if (c.http_status != 200) {
    Fail(c, static_cast<int>(wire::CodeOfHttpStatus(c.http_status)),
         "HTTP status " + std::to_string(c.http_status));
  } else if (c.grpc_status < 0) {
    Fail(c, static_cast<int>(absl::StatusCode::kUnknown), "answer without grpc-status");
  } else if (c.grpc_status != 0) {
    Fail(c, c.grpc_status, wire::DecodeGrpcMessage(c.grpc_message));
  } else {
    c.worker->latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - c.started).count());
  }
}

Conn& ConnOf(void* self) { return *static_cast<Conn*>(self); }

int OnHeader(nghttp2_session* /*session*/, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
             const uint8_t* value, size_t valuelen, uint8_t /*flags*/, void* self) {
  Conn& c = ConnOf(self);
  if (frame->hd.type != NGHTTP2_HEADERS || !c.busy || frame->hd.stream_id != c.stream_id) return 0;
  const std::string_view n(reinterpret_cast<const char*>(name), namelen);
  const std::string_view v(reinterpret_cast<const char*>(value), valuelen);
  int code = 0;
  const auto [end, err] = std::from_chars(v.data(), v.data() + v.size(), code);
  const bool numeric = err == std::errc() && end == v.data() + v.size();
  if (n == ":status") {
    c.http_status = numeric ? code : 0;
  } else if (n == "grpc-status") {
    // An unreadable status is no success.
    c.grpc_status = numeric ? code : static_cast<int>(absl::StatusCode::kUnknown);
  } else if (n == "grpc-message") {
    c.grpc_message.assign(v);
  }
  return 0;
}

int OnStreamClose(nghttp2_session* /*session*/, int32_t id, uint32_t error_code, void* self) {
  Conn& c = ConnOf(self);
  if (c.busy && id == c.stream_id) Finish(c, error_code);
  return 0;
}

int OnFrame(nghttp2_session* /*session*/, const nghttp2_frame* frame, void* self) {
  Conn& c = ConnOf(self);
  if (frame->hd.type == NGHTTP2_SETTINGS && !(frame->hd.flags & NGHTTP2_FLAG_ACK)) c.settings_seen = true;
  if (frame->hd.type == NGHTTP2_GOAWAY) c.going_away = true;
  return 0;
}

ssize_t ReadBody(nghttp2_session* /*session*/, int32_t /*id*/, uint8_t* buf, size_t length, uint32_t* flags,
                 nghttp2_data_source* /*source*/, void* self) {
  Conn& c = ConnOf(self);
  const std::string& body = c.load->body;
  const size_t n = std::min(length, body.size() - c.sent);
  std::memcpy(buf, body.data() + c.sent, n);
  c.sent += n;
  if (c.sent == body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(n);
}

const nghttp2_session_callbacks* Callbacks() {
  static const nghttp2_session_callbacks* callbacks = [] {
    nghttp2_session_callbacks* cb = nullptr;
    nghttp2_session_callbacks_new(&cb);
    nghttp2_session_callbacks_set_on_header_callback(cb, &OnHeader);
    nghttp2_session_callbacks_set_on_stream_close_callback(cb, &OnStreamClose);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cb, &OnFrame);
    return cb;
  }();
  return callbacks;
}

std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Writes what the session has to send, gathered into one write, as far as
// the socket takes it; the rest waits for the socket to be writable.
bool Flush(Conn& c, std::string* why) {
  for (;;) {
    if (c.out_sent == c.out.size()) {
      c.out.clear();
      c.out_sent = 0;
      for (;;) {
        const uint8_t* data = nullptr;
        const ssize_t n = nghttp2_session_mem_send(c.session, &data);
        if (n < 0) {
          *why = nghttp2_strerror(static_cast<int>(n));
          return false;
        }
        if (n == 0) break;
        c.out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
      }
      if (c.out.empty()) return true;
    }
    const ssize_t w = ::send(c.fd, c.out.data() + c.out_sent, c.out.size() - c.out_sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w > 0) {
      c.out_sent += static_cast<size_t>(w);
    } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return true;
    } else if (w == 0) {
      *why = "connection closed by the server";
      return false;
    } else if (errno != EINTR) {
      *why = ErrnoText("send");
      return false;
    }
  }
}

bool Unsent(const Conn& c) { return c.out_sent < c.out.size(); }

// Feeds the session what the socket holds, 64 KiB at a time.
bool ReadIn(Conn& c, uint8_t* buf, std::string* why) {
  for (;;) {
    const ssize_t n = ::recv(c.fd, buf, kReadChunk, MSG_DONTWAIT);
    if (n == 0) {
      *why = "connection closed by the server";
      return false;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      *why = ErrnoText("recv");
      return false;
    }
    const ssize_t used = nghttp2_session_mem_recv(c.session, buf, static_cast<size_t>(n));
    if (used < 0) {
      *why = nghttp2_strerror(static_cast<int>(used));
      return false;
    }
    // A short read drained the socket; skip the read that would say so.
    if (static_cast<size_t>(n) < kReadChunk) return true;
  }
}

bool StartCall(Conn& c, std::string* why) {
  nghttp2_data_provider body{};
  body.read_callback = &ReadBody;
  c.sent = 0;
  c.http_status = 0;
  c.grpc_status = -1;
  c.grpc_message.clear();
  c.started = Clock::now();
  const auto& headers = c.load->headers;
  const int32_t id = nghttp2_submit_request(c.session, nullptr, headers.data(), headers.size(), &body, nullptr);
  if (id < 0) {
    *why = nghttp2_strerror(id);
    return false;
  }
  c.stream_id = id;
  c.busy = true;
  ++c.worker->in_flight;
  return true;
}

void Close(Conn& c) {
  // A call still open is no longer this connection's: no callback of the
  // session's teardown may count it.
  c.busy = false;
  if (c.session != nullptr) nghttp2_session_del(c.session);
  c.session = nullptr;
  if (c.fd >= 0) ::close(c.fd);
  c.fd = -1;
}

// A lost connection fails its call and is not used again.
void Lose(Conn& c, const std::string& why) {
  Worker& w = *c.worker;
  if (c.busy) {
    --w.in_flight;
    Fail(c, kUnavailable, "connection lost: " + why);
  }
  ::epoll_ctl(w.epoll_fd, EPOLL_CTL_DEL, c.fd, nullptr);
  Close(c);
  --w.live;
}

// Readable always; writable while frames wait for the socket.
bool Watch(Conn& c, std::string* why) {
  const uint32_t want = EPOLLIN | (Unsent(c) ? uint32_t{EPOLLOUT} : 0);
  if (want == c.watched) return true;
  epoll_event ev{.events = want, .data = {.ptr = &c}};
  if (::epoll_ctl(c.worker->epoll_fd, c.watched == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, c.fd, &ev) != 0) {
    *why = ErrnoText("epoll_ctl");
    return false;
  }
  c.watched = want;
  return true;
}

// After the session took what it was given: the next call if the last one
// ended, what is to be sent, and what to wait for.
void Advance(Conn& c, bool stopping) {
  std::string why;
  if (!c.busy && !stopping && !c.going_away && !StartCall(c, &why)) return Lose(c, why);
  if (!Flush(c, &why)) return Lose(c, why);
  if (!nghttp2_session_want_read(c.session) && !nghttp2_session_want_write(c.session) && !Unsent(c)) {
    return Lose(c, "session ended");
  }
  // After a GOAWAY the connection ends with its call.
  if (c.going_away && !c.busy) {
    --c.worker->live;
    ::epoll_ctl(c.worker->epoll_fd, EPOLL_CTL_DEL, c.fd, nullptr);
    return Close(c);
  }
  if (!Watch(c, &why)) Lose(c, why);
}

void Run(Load& load, Worker& worker) {
  worker.epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (worker.epoll_fd < 0) {
    for (Conn* c : worker.conns) {
      Fail(*c, kUnavailable, ErrnoText("epoll_create1"));
      Close(*c);
    }
    return;
  }
  std::vector<uint8_t> buf(kReadChunk);
  worker.live = static_cast<int>(worker.conns.size());
  for (Conn* c : worker.conns) Advance(*c, false);
  std::vector<epoll_event> events(std::max<size_t>(1, worker.conns.size()));
  Clock::time_point drain_until;
  bool stopping = false;
  while (worker.live > 0) {
    if (!stopping && load.stop.load(std::memory_order_relaxed)) {
      stopping = true;
      drain_until = Clock::now() + kDrainTimeout;
    }
    if (stopping && (worker.in_flight == 0 || Clock::now() >= drain_until)) break;
    // Woken now and then to see the end of the run.
    const int n = ::epoll_wait(worker.epoll_fd, events.data(), static_cast<int>(events.size()), 50);
    for (int i = 0; i < n; ++i) {
      Conn& c = *static_cast<Conn*>(events[i].data.ptr);
      if (c.session == nullptr) continue;
      std::string why;
      if ((events[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP)) && !ReadIn(c, buf.data(), &why)) {
        Lose(c, why);
        continue;
      }
      Advance(c, stopping);
    }
  }
  for (Conn* c : worker.conns) {
    if (c->busy) Fail(*c, static_cast<int>(absl::StatusCode::kDeadlineExceeded), "no answer by the end of the run");
    Close(*c);
  }
  ::close(worker.epoll_fd);
}

// A TCP connection to one of the target's addresses.
int Dial(const addrinfo* addresses, Clock::time_point deadline) {
  for (const addrinfo* a = addresses; a != nullptr; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int err = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
    if (err == EINPROGRESS) {
      pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      socklen_t len = sizeof(err);
      if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left))) != 1 ||
          ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
        err = ETIMEDOUT;
      }
    }
    if (err == 0) {
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      return fd;
    }
    ::close(fd);
  }
  return -1;
}

// Connected, with the server's settings read: ready for calls. A refused
// connect is tried again until the deadline, as for a server still starting.
bool Open(Conn& c, const addrinfo* addresses) {
  const auto deadline = Clock::now() + kConnectTimeout;
  while ((c.fd = Dial(addresses, deadline)) < 0) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (nghttp2_session_client_new(&c.session, Callbacks(), &c) != 0) {
    c.session = nullptr;
    return false;
  }
  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kStreamWindow},
      {NGHTTP2_SETTINGS_MAX_FRAME_SIZE, kMaxFrame},
  };
  nghttp2_submit_settings(c.session, NGHTTP2_FLAG_NONE, settings, std::size(settings));
  nghttp2_session_set_local_window_size(c.session, NGHTTP2_FLAG_NONE, 0, kConnectionWindow);
  std::vector<uint8_t> buf(kReadChunk);
  std::string why;
  while (!c.settings_seen) {
    if (!Flush(c, &why)) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{.fd = c.fd, .events = static_cast<short>(POLLIN | (Unsent(c) ? POLLOUT : 0)), .revents = 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) < 0) return false;
    if ((p.revents & (POLLIN | POLLERR | POLLHUP)) && !ReadIn(c, buf.data(), &why)) return false;
  }
  return Flush(c, &why);
}

// "HOST:PORT" or "[V6]:PORT".
addrinfo* Resolve(const std::string& target) {
  const size_t colon = target.rfind(':');
  if (colon == std::string::npos) return nullptr;
  std::string host = target.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string port = target.substr(colon + 1);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* out = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &out) != 0) return nullptr;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  auto flags = Flags(argc, argv);
  if (flags.count("help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  for (const char* need : {"target", "method", "request-type", "token"}) {
    if (!flags.count(need)) {
      std::fprintf(stderr, "missing --%s\n%s", need, kUsage);
      return 2;
    }
  }
  const int connections = flags.count("connections") ? std::atoi(flags["connections"].c_str()) : 64;
  const int threads = std::max(1, std::min(connections, flags.count("threads") ? std::atoi(flags["threads"].c_str()) : 4));
  const int seconds = flags.count("seconds") ? std::atoi(flags["seconds"].c_str()) : 10;

  const auto* type = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(flags["request-type"]);
  if (type == nullptr) {
    std::fprintf(stderr, "unknown message type %s\n", flags["request-type"].c_str());
    return 2;
  }
  google::protobuf::DynamicMessageFactory factory;
  std::unique_ptr<google::protobuf::Message> request(factory.GetPrototype(type)->New());
  if (auto st = google::protobuf::util::JsonStringToMessage(flags.count("json") ? flags["json"] : "{}", request.get());
      !st.ok()) {
    std::fprintf(stderr, "bad --json: %s\n", std::string(st.message()).c_str());
    return 2;
  }
  Load load;
  load.target = flags["target"];
  load.method = flags["method"];
  load.authorization = "Bearer " + flags["token"];
  {
    const std::string message = request->SerializeAsString();
    const auto prefix = vorn::utils::grpc::MessagePrefixOf(static_cast<uint32_t>(message.size()));
    load.body.assign(prefix.begin(), prefix.end());
    load.body += message;
  }
  load.headers = {Header(":method", "POST"),
                  Header(":scheme", "http"),
                  Header(":path", load.method),
                  Header(":authority", load.target),
                  Header("content-type", "application/grpc"),
                  Header("te", "trailers"),
                  Header("authorization", load.authorization)};

  // Connected before the clock starts: a call on a connection still
  // connecting would count its connect in its latency.
  addrinfo* addresses = Resolve(load.target);
  std::vector<std::unique_ptr<Conn>> conns;
  for (int i = 0; i < connections; ++i) {
    conns.push_back(std::make_unique<Conn>());
    conns.back()->load = &load;
    if (addresses == nullptr || !Open(*conns.back(), addresses)) {
      std::fprintf(stderr, "cannot connect to %s\n", load.target.c_str());
      return 1;
    }
  }
  ::freeaddrinfo(addresses);

  std::vector<Worker> workers(threads);
  for (int i = 0; i < connections; ++i) {
    Worker& w = workers[i % threads];
    conns[i]->worker = &w;
    w.conns.push_back(conns[i].get());
  }
  const double cpu_before = CpuSeconds();
  const auto start = Clock::now();
  std::vector<std::thread> running;
  for (auto& worker : workers) running.emplace_back([&load, &worker] { Run(load, worker); });
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  load.stop = true;
  for (auto& t : running) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = CpuSeconds() - cpu_before;

  std::vector<double> all;
  long failed = 0;
  for (auto& worker : workers) {
    all.insert(all.end(), worker.latencies.begin(), worker.latencies.end());
    failed += worker.errors;
  }
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) { return all.empty() ? 0.0 : all[std::min(all.size() - 1, static_cast<size_t>(p * all.size()))]; };
  std::printf("requests=%zu errors=%ld rps=%.0f p50_ms=%.3f p99_ms=%.3f client_cpu_us=%.1f\n", all.size(), failed,
              all.size() / elapsed, pct(0.50), pct(0.99), all.empty() ? 0.0 : cpu * 1e6 / all.size());
  return 0;
}
