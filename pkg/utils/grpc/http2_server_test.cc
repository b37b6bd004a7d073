#include "pkg/utils/grpc/http2_server.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <nghttp2/nghttp2.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/support/byte_buffer.h>
#include <gtest/gtest.h>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "pkg/utils/grpc/http2_server_faults.h"
#include "pkg/utils/grpc/nghttp2_header.h"
#include "test/support/bounded_wait.h"

namespace vorn::utils::grpc {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using ::testing::Pair;

// Long enough for a loaded machine: a fault shows as a failure, not a hang.
constexpr auto kBound = testsupport::kWaitBound;
using testsupport::WaitBound;
constexpr char kMethods[] = "/test.Unary/";

// The gRPC framing of one message: flag, 32-bit length, bytes.
std::string Framed(std::string_view message, uint8_t flag = 0) {
  const auto n = static_cast<uint32_t>(message.size());
  std::string out = {static_cast<char>(flag), static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8), static_cast<char>(n)};
  out.append(message);
  return out;
}

// Bytes no text header could carry.
const std::string kBinary("\0\x01\x7f\x80\xfe\xff", 6);

// Serves each method by the last part of its path: "Echo" answers the
// request at once, "Later" from a worker thread; "Fail" and
// "FailAfterHeader" fail with the request as the message, the second with
// header metadata too; "Metadata" answers with header and trailer metadata;
// "Record" keeps what the call carried; "Hold" hands the call to a thread of
// its own, which answers the request once released, and an error once the
// call's token stops (counted); "Big" answers as many bytes as the request
// says.
class TestService final : public UnaryService {
 public:
  struct Seen {
    std::string method, peer;
    std::chrono::system_clock::time_point deadline;
    MetadataEntries metadata;
  };

  TestService() {
    for (int i = 0; i < 4; ++i) workers_.emplace_back([this] { Work(); });
  }
  ~TestService() override {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
      release_ = true;
    }
    cv_.notify_all();
    for (auto& t : workers_) t.join();
    for (auto& t : holders_) t.join();
  }

  void Serve(std::shared_ptr<ServerCall> call) override {
    const std::string_view path = call->Method();
    const std::string_view name = path.substr(path.rfind('/') + 1);
    std::unique_lock lock(mu_);
    ++served_;
    if (name == "Later") {
      queue_.push_back(std::move(call));
      cv_.notify_all();
    } else if (name == "Hold") {
      ++held_;
      holders_.emplace_back([this, call = std::move(call)] { Hold(call); });
      cv_.notify_all();
    } else if (name == "Record") {
      seen_.push_back({std::string(call->Method()), call->Peer(), call->Deadline(), call->Metadata()});
      lock.unlock();
      call->Finish({});
    } else {
      lock.unlock();
      call->Finish(AnswerOf(name, call->Request()));
    }
  }

  // The held calls answer, and those to come at once.
  void Release() {
    {
      std::lock_guard lock(mu_);
      release_ = true;
    }
    cv_.notify_all();
  }
  bool WaitHeld(int n) { return WaitUntil([&] { return held_ >= n; }); }
  bool WaitStopped(int n) { return WaitUntil([&] { return stopped_ >= n; }); }
  int served() {
    std::lock_guard lock(mu_);
    return served_;
  }
  int stopped() {
    std::lock_guard lock(mu_);
    return stopped_;
  }
  std::vector<Seen> Recorded() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  static ServerAnswer AnswerOf(std::string_view name, std::string_view request) {
    if (name == "Echo") return {.message = std::string(request)};
    if (name == "Big") return {.message = std::string(std::stoul(std::string(request)), 'a')};
    if (name == "Fail" || name == "FailAfterHeader") {
      ServerAnswer a{.status = absl::FailedPreconditionError(std::string(request)),
                     .trailer = {{"x-why", "held back"}, {"x-why-bin", kBinary}}};
      if (name == "FailAfterHeader") a.header = {{"x-early", "yes"}};
      return a;
    }
    if (name == "Metadata") {
      return {.message = "answer",
              .header = {{"x-head", "h"}, {"x-head-bin", kBinary}},
              .trailer = {{"x-tail", "t"}, {"x-tail-bin", kBinary}}};
    }
    return {.status = absl::UnimplementedError("no such method")};
  }

  bool WaitUntil(const std::function<bool()>& done) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, WaitBound(), done);
  }

  void Work() {
    for (;;) {
      std::shared_ptr<ServerCall> call;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;
        call = std::move(queue_.front());
        queue_.pop_front();
      }
      call->Finish({.message = std::string(call->Request())});
    }
  }

  void Hold(const std::shared_ptr<ServerCall>& call) {
    bool released = false;
    {
      std::unique_lock lock(mu_);
      released = cv_.wait(lock, call->Cancelled(), [this] { return release_; });
      if (!released) ++stopped_;
    }
    cv_.notify_all();
    if (released) return call->Finish({.message = std::string(call->Request())});
    // As a service would: whichever of its caller's timer and this answer
    // comes first, the caller reads the same status.
    const bool late = std::chrono::system_clock::now() >= call->Deadline();
    call->Finish({.status = late ? absl::DeadlineExceededError("deadline passed") : absl::CancelledError("stopped")});
  }

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<std::shared_ptr<ServerCall>> queue_;
  std::vector<std::thread> workers_, holders_;
  std::vector<Seen> seen_;
  int served_ = 0, held_ = 0, stopped_ = 0;
  bool release_ = false, closing_ = false;
};

// Keeps its calls: "Hold" until its caller cancels it, when it lets go at
// once, and "Deaf" until released, whatever the caller does; "Echo"
// answers the request.
class KeepingService final : public UnaryService {
 public:
  ~KeepingService() override { Release(); }

  void Serve(std::shared_ptr<ServerCall> call) override {
    const std::string_view path = call->Method();
    const std::string_view name = path.substr(path.rfind('/') + 1);
    if (name == "Echo") return call->Finish({.message = std::string(call->Request())});
    std::unique_ptr<Watch> watch;
    if (name == "Hold") {
      // Runs here if the call is already stopped, else on the thread that
      // stops it.
      watch = std::make_unique<Watch>(call->Cancelled(), [this, call] {
        call->Finish({.status = absl::CancelledError("stopped")});
        std::lock_guard lock(mu_);
        ++let_go_;
      });
    }
    std::lock_guard lock(mu_);
    ++kept_;
    calls_.push_back(std::move(call));
    if (watch) watches_.push_back(std::move(watch));
    cv_.notify_all();
  }

  // Answers every call still kept and lets go of them; the server's
  // shutdown waits for that.
  void Release() {
    std::vector<std::shared_ptr<ServerCall>> calls;
    std::vector<std::unique_ptr<Watch>> watches;
    {
      std::lock_guard lock(mu_);
      calls.swap(calls_);
      watches.swap(watches_);
    }
    watches.clear();
    for (const auto& call : calls) call->Finish({.message = "released"});
  }
  bool WaitKept(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, WaitBound(), [&] { return kept_ >= n; });
  }
  int let_go() {
    std::lock_guard lock(mu_);
    return let_go_;
  }

 private:
  using Watch = std::stop_callback<std::function<void()>>;

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<ServerCall>> calls_;
  std::vector<std::unique_ptr<Watch>> watches_;
  int kept_ = 0, let_go_ = 0;
};

// Stops the server however the test leaves, an assertion's return included:
// the service first lets go of the calls it keeps, which the shutdown waits
// for.
template <typename Service>
class StopAtExit {
 public:
  StopAtExit(Service& service, Http2Server& server) : service_(service), server_(server) {}
  StopAtExit(const StopAtExit&) = delete;
  StopAtExit& operator=(const StopAtExit&) = delete;
  ~StopAtExit() {
    service_.Release();
    testsupport::EndWithin("the server's shutdown", [this] { server_.Shutdown(); });
  }

 private:
  Service& service_;
  Http2Server& server_;
};

std::string BufferBytes(const ::grpc::ByteBuffer& buffer) {
  std::vector<::grpc::Slice> slices;
  (void)buffer.Dump(&slices);
  std::string out;
  for (const auto& s : slices) out.append(reinterpret_cast<const char*>(s.begin()), s.size());
  return out;
}

using MetadataMap = std::multimap<std::string, std::string>;

MetadataMap Copy(const std::multimap<::grpc::string_ref, ::grpc::string_ref>& from) {
  MetadataMap out;
  for (const auto& [k, v] : from) out.emplace(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
  return out;
}

struct Reply {
  ::grpc::Status status;
  std::string message;
  MetadataMap header, trailer;
};

// One call through the RPC library's own client.
// A call on a queue of its own, finished on a thread started once the call
// is set up: grpc++'s callback threads would finish it in grpc++'s inline
// code, handed over through libgrpc, whose ordering the thread sanitizer
// does not see.
class PendingCall {
 public:
  PendingCall(const std::shared_ptr<::grpc::Channel>& channel, std::string_view method, const std::string& request,
              const std::function<void(::grpc::ClientContext&)>& prepare = nullptr)
      : stub_(channel) {
    if (prepare) prepare(ctx_);
    ::grpc::Slice slice(request);
    request_ = ::grpc::ByteBuffer(&slice, 1);
    call_ = stub_.PrepareUnaryCall(&ctx_, absl::StrCat(kMethods, std::string(method)), request_, &cq_);
    call_->StartCall();
    call_->Finish(&response_, &status_, this);
    finisher_ = std::thread([this] {
      void* tag = nullptr;
      bool ok = false;
      cq_.Next(&tag, &ok);
      std::lock_guard lock(mu_);
      done_ = true;
      cv_.notify_all();
    });
  }
  ~PendingCall() {
    ctx_.TryCancel();
    finisher_.join();
    cq_.Shutdown();
    void* tag = nullptr;
    bool ok = false;
    while (cq_.Next(&tag, &ok)) {
    }
  }

  ::grpc::ClientContext& context() { return ctx_; }

  Reply Wait() {
    std::unique_lock lock(mu_);
    if (const auto bound = WaitBound(); !cv_.wait_for(lock, bound, [this] { return done_; })) {
      ADD_FAILURE() << "no answer within " << bound.count() << " ms";
      ctx_.TryCancel();
      lock.unlock();
      testsupport::EndWithin("the call cancelled for want of an answer", [this] {
        std::unique_lock ended(mu_);
        cv_.wait(ended, [this] { return done_; });
      });
      lock.lock();
    }
    return {status_, BufferBytes(response_), Copy(ctx_.GetServerInitialMetadata()),
            Copy(ctx_.GetServerTrailingMetadata())};
  }

 private:
  ::grpc::GenericStub stub_;
  ::grpc::ClientContext ctx_;
  ::grpc::CompletionQueue cq_;
  ::grpc::ByteBuffer request_, response_;
  std::unique_ptr<::grpc::GenericClientAsyncResponseReader> call_;
  ::grpc::Status status_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread finisher_;
};

Reply CallServer(const std::shared_ptr<::grpc::Channel>& channel, std::string_view method, const std::string& request,
                 const std::function<void(::grpc::ClientContext&)>& prepare = nullptr) {
  return PendingCall(channel, method, request, prepare).Wait();
}

// An HTTP/2 client whose frames the test chooses: requests, pings, and the
// end of the connection; it keeps what came back on each stream.
class RawClient {
 public:
  struct Stream {
    std::map<std::string, std::string> fields;  // headers and trailers
    std::string data;
    bool closed = false;
    uint32_t error_code = 0;  // of its RST_STREAM, if reset
  };

  // `settings` are the client's own, sent first.
  explicit RawClient(int port, std::vector<nghttp2_settings_entry> settings = {}) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    const timeval bound{kBound.count(), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof(bound));
    nghttp2_session_callbacks* cb = nullptr;
    nghttp2_session_callbacks_new(&cb);
    nghttp2_session_callbacks_set_on_header_callback(cb, OnHeader);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, OnData);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cb, OnFrame);
    nghttp2_session_callbacks_set_on_stream_close_callback(cb, OnStreamClose);
    nghttp2_session_client_new(&session_, cb, this);
    nghttp2_session_callbacks_del(cb);
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings.data(), settings.size());
    Send();
  }
  ~RawClient() {
    Close();
    nghttp2_session_del(session_);
  }

  bool connected() const { return connected_; }
  int LocalPort() const {
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
  }

  // With `end` false the stream stays open once the body is out.
  int32_t Submit(std::string_view method, const MetadataEntries& fields, std::string body, bool end = true) {
    bodies_.push_back(std::make_unique<Body>(Body{std::move(body), 0, end}));
    const std::string path = absl::StrCat(kMethods, std::string(method));
    std::vector<nghttp2_nv> nv = {NgHeader(":method", "POST"), NgHeader(":scheme", "http"),
                                  NgHeader(":path", path), NgHeader(":authority", "127.0.0.1"),
                                  NgHeader("content-type", "application/grpc"), NgHeader("te", "trailers")};
    for (const auto& [k, v] : fields) nv.push_back(NgHeader(k, v));
    nghttp2_data_provider provider{};
    provider.source.ptr = bodies_.back().get();
    provider.read_callback = ReadBody;
    const int32_t id = nghttp2_submit_request(session_, nullptr, nv.data(), nv.size(), &provider, nullptr);
    Send();
    return id;
  }

  void Ping() {
    nghttp2_submit_ping(session_, NGHTTP2_FLAG_NONE, nullptr);
    Send();
  }
  void Reset(int32_t id) {
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
    Send();
  }
  // Bytes the client's library would not send, after what it has queued.
  void SendRaw(const std::string& bytes) {
    Send();
    if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
      ADD_FAILURE() << "the raw bytes did not go out";
    }
  }
  // While corked, frames are kept and go out in one write when uncorked.
  void Cork() { corked_ = true; }
  void Uncork() {
    corked_ = false;
    Send();
  }
  // As a client measuring its bandwidth does: a ping as soon as an answer's
  // DATA comes and no ping of its own is out.
  void PingOnData() { ping_on_data_ = true; }
  void OpenWindow(int32_t id, int32_t bytes) {
    nghttp2_submit_window_update(session_, NGHTTP2_FLAG_NONE, id, bytes);
    Send();
  }
  uint32_t ServerSetting(nghttp2_settings_id id) { return nghttp2_session_get_remote_settings(session_, id); }

  // Reads at most `chunk` bytes at a time, pausing after each: a reader at
  // a steady rate.
  void Pace(size_t chunk, std::chrono::milliseconds pause) {
    chunk_ = chunk;
    pause_ = pause;
  }

  // Reads until `done` holds; false when the connection ended first, or
  // (a failure) the bound passed.
  bool ReadUntil(const std::function<bool()>& done) {
    const auto bound = WaitBound();
    const auto give_up = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      if (ended_) return false;
      uint8_t buf[16 * 1024];
      if (pause_.count() > 0) std::this_thread::sleep_for(pause_);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
      pollfd readable{.fd = fd_, .events = POLLIN, .revents = 0};
      if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) == 0) {
        ADD_FAILURE() << "the frames waited for did not come within " << bound.count() << " ms";
        return false;
      }
      const ssize_t n = ::recv(fd_, buf, std::min(sizeof(buf), chunk_), MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (n <= 0) {
        ended_ = true;
        continue;
      }
      if (nghttp2_session_mem_recv(session_, buf, static_cast<size_t>(n)) < 0) ended_ = true;
      Send();
    }
    return true;
  }
  bool ReadUntilClosed(int32_t id) {
    return ReadUntil([&] { return streams_[id].closed; });
  }
  bool ReadToEnd() {
    ReadUntil([] { return false; });
    return ended_;
  }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  Stream& stream(int32_t id) { return streams_[id]; }
  int ping_acks() const { return ping_acks_; }
  const std::optional<uint32_t>& goaway_code() const { return goaway_code_; }
  const std::string& goaway_data() const { return goaway_data_; }

 private:
  struct Body {
    std::string bytes;
    size_t sent;
    bool end;
  };

  void Send() {
    const uint8_t* data = nullptr;
    ssize_t n;
    while ((n = nghttp2_session_mem_send(session_, &data)) > 0) {
      unsent_.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
    }
    if (corked_) return;
    for (size_t sent = 0; sent < unsent_.size();) {
      const ssize_t k = ::send(fd_, unsent_.data() + sent, unsent_.size() - sent, MSG_NOSIGNAL);
      if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        ADD_FAILURE() << "the server read nothing for " << kBound.count() << " s";
      }
      if (k <= 0) break;
      sent += static_cast<size_t>(k);
    }
    unsent_.clear();
  }

  static ssize_t ReadBody(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                          nghttp2_data_source* source, void*) {
    auto* body = static_cast<Body*>(source->ptr);
    const size_t n = std::min(length, body->bytes.size() - body->sent);
    if (n == 0 && !body->end) return NGHTTP2_ERR_DEFERRED;
    std::memcpy(buf, body->bytes.data() + body->sent, n);
    body->sent += n;
    if (body->sent == body->bytes.size() && body->end) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }
  static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                      const uint8_t* value, size_t valuelen, uint8_t, void* self) {
    static_cast<RawClient*>(self)->streams_[frame->hd.stream_id].fields[std::string(
        reinterpret_cast<const char*>(name), namelen)] = std::string(reinterpret_cast<const char*>(value), valuelen);
    return 0;
  }
  static int OnData(nghttp2_session*, uint8_t, int32_t id, const uint8_t* data, size_t len, void* self) {
    static_cast<RawClient*>(self)->streams_[id].data.append(reinterpret_cast<const char*>(data), len);
    return 0;
  }
  static int OnFrame(nghttp2_session* session, const nghttp2_frame* frame, void* self) {
    auto* c = static_cast<RawClient*>(self);
    if (frame->hd.type == NGHTTP2_PING && (frame->hd.flags & NGHTTP2_FLAG_ACK) != 0) {
      ++c->ping_acks_;
      c->ping_out_ = false;
    }
    if (frame->hd.type == NGHTTP2_DATA && c->ping_on_data_ && !c->ping_out_) {
      nghttp2_submit_ping(session, NGHTTP2_FLAG_NONE, nullptr);
      c->ping_out_ = true;
    }
    if (frame->hd.type == NGHTTP2_GOAWAY) {
      c->goaway_code_ = frame->goaway.error_code;
      c->goaway_data_.assign(reinterpret_cast<const char*>(frame->goaway.opaque_data), frame->goaway.opaque_data_len);
    }
    return 0;
  }
  static int OnStreamClose(nghttp2_session*, int32_t id, uint32_t error_code, void* self) {
    auto& stream = static_cast<RawClient*>(self)->streams_[id];
    stream.closed = true;
    stream.error_code = error_code;
    return 0;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool corked_ = false;
  std::string unsent_;
  bool ended_ = false;
  nghttp2_session* session_ = nullptr;
  std::vector<std::unique_ptr<Body>> bodies_;
  std::map<int32_t, Stream> streams_;
  int ping_acks_ = 0;
  bool ping_on_data_ = false, ping_out_ = false;
  size_t chunk_ = 16 * 1024;
  std::chrono::milliseconds pause_{0};
  std::optional<uint32_t> goaway_code_;
  std::string goaway_data_;
};

struct CurlReply {
  CURLcode code = CURLE_OK;
  long http_status = 0;
  std::map<std::string, std::string> fields;  // headers and trailers, names in lower case
  std::string body;
};

// A POST (or `http_method`) of `body` as it is, over HTTP/2 with prior
// knowledge; `fields` are "Name: value" lines, "Name:" dropping curl's own.
CurlReply CurlCall(int port, std::string_view method, const std::vector<std::string>& fields,
                   const std::string& body, const char* http_method = nullptr) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CurlReply reply;
  CURL* curl = curl_easy_init();
  const std::string url = absl::StrCat("http://127.0.0.1:", port, kMethods, std::string(method));
  curl_slist* list = nullptr;
  for (const auto& f : fields) list = curl_slist_append(list, f.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(WaitBound().count()));
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body.data());
  if (http_method != nullptr) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, http_method);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  using Sink = size_t (*)(char*, size_t, size_t, void*);
  Sink on_field = [](char* data, size_t size, size_t n, void* out) {
    const std::string_view line(data, size * n);
    if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
      static_cast<CurlReply*>(out)->fields[absl::AsciiStrToLower(std::string(line.substr(0, colon)))] =
          std::string(absl::StripAsciiWhitespace(std::string(line.substr(colon + 1))));
    }
    return size * n;
  };
  Sink on_body = [](char* data, size_t size, size_t n, void* out) {
    static_cast<CurlReply*>(out)->body.append(data, size * n);
    return size * n;
  };
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_field);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  reply.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.http_status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return reply;
}

class Http2ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = Http2Server::Listen({.host = "127.0.0.1", .port = 0, .io_threads = 4}, service_);
    ASSERT_TRUE(server.ok()) << server.status();
    server_ = std::move(*server);
    port_ = server_->Port();
    channel_ = ::grpc::CreateChannel(absl::StrCat("127.0.0.1:", port_), ::grpc::InsecureChannelCredentials());
  }
  void TearDown() override {
    // Shutdown waits for the held calls.
    service_.Release();
    testsupport::EndWithin("the server's shutdown", [this] { server_.reset(); });
  }

  TestService service_;
  std::unique_ptr<Http2Server> server_;
  int port_ = 0;
  std::shared_ptr<::grpc::Channel> channel_;
};

TEST_F(Http2ServerTest, AnswersAndStatusesReachTheClientAsTheServiceGaveThem) {
  EXPECT_EQ(CallServer(channel_, "Echo", "hello").message, "hello");
  EXPECT_TRUE(CallServer(channel_, "Echo", "").status.ok());
  const std::string large(3 * 1024 * 1024 + 7, 'q');  // many frames, past the stream's window
  const Reply echoed = CallServer(channel_, "Echo", large);
  EXPECT_TRUE(echoed.status.ok()) << echoed.status.error_message();
  EXPECT_TRUE(echoed.message == large) << echoed.message.size() << " bytes came back";

  const std::string text = "cluster \"a b\" is 100% gone: ünïcode ✓\nline two %41";
  for (const std::string method : {"Fail", "FailAfterHeader"}) {
    const Reply failed = CallServer(channel_, method, text);
    EXPECT_EQ(failed.status.error_code(), ::grpc::StatusCode::FAILED_PRECONDITION) << method;
    EXPECT_EQ(failed.status.error_message(), text) << method;
    EXPECT_THAT(failed.trailer, ElementsAre(Pair("x-why", "held back"), Pair("x-why-bin", kBinary))) << method;
    if (method == "FailAfterHeader") {
      EXPECT_THAT(failed.header, ElementsAre(Pair("x-early", "yes")));
    }
  }
  EXPECT_EQ(CallServer(channel_, "Nothing", "").status.error_code(), ::grpc::StatusCode::UNIMPLEMENTED);

  const Reply with_metadata = CallServer(channel_, "Metadata", "");
  EXPECT_EQ(with_metadata.message, "answer");
  EXPECT_THAT(with_metadata.header, ElementsAre(Pair("x-head", "h"), Pair("x-head-bin", kBinary)));
  EXPECT_THAT(with_metadata.trailer, ElementsAre(Pair("x-tail", "t"), Pair("x-tail-bin", kBinary)));
}

TEST_F(Http2ServerTest, TheServiceSeesTheCallersMetadataPeerAndDeadline) {
  const auto deadline = std::chrono::system_clock::now() + std::chrono::seconds(600);
  ASSERT_TRUE(CallServer(channel_, "Record", "", [&](::grpc::ClientContext& ctx) {
                ctx.AddMetadata("x-user", "alice");
                ctx.AddMetadata("x-blob-bin", kBinary);
                ctx.AddMetadata("x-user", "bob");
                ctx.set_deadline(deadline);
              }).status.ok());
  ASSERT_TRUE(CallServer(channel_, "Record", "").status.ok());

  const auto seen = service_.Recorded();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "/test.Unary/Record");
  EXPECT_THAT(seen[0].peer, MatchesRegex("ipv4:127\\.0\\.0\\.1:[0-9]+"));
  EXPECT_EQ(seen[1].peer, seen[0].peer) << "one channel, one connection";
  MetadataEntries own;
  for (const auto& [key, value] : seen[0].metadata) {
    EXPECT_FALSE(key.starts_with(":") || key == "content-type" || key == "te" || key.starts_with("grpc-"))
        << "the transport's own " << key << " reached the service";
    if (key.starts_with("x-")) own.emplace_back(key, value);
  }
  // The library sends its metadata ordered by key.
  EXPECT_THAT(own, ElementsAre(Pair("x-blob-bin", kBinary), Pair("x-user", "alice"), Pair("x-user", "bob")));
  // The deadline comes as the time left, rounded to the unit it is sent in.
  EXPECT_LT(std::chrono::abs(seen[0].deadline - deadline), std::chrono::seconds(5));
  EXPECT_EQ(seen[1].deadline, std::chrono::system_clock::time_point::max());

  // The peer is the caller's own address and port.
  RawClient raw(port_);
  ASSERT_TRUE(raw.connected());
  ASSERT_TRUE(raw.ReadUntilClosed(raw.Submit("Record", {}, Framed(""))));
  ASSERT_EQ(service_.Recorded().size(), 3u);
  EXPECT_EQ(service_.Recorded()[2].peer, absl::StrCat("ipv4:127.0.0.1:", raw.LocalPort()));
}

TEST_F(Http2ServerTest, ARequestOverTheLimitEndsItsOwnCallOnly) {
  ASSERT_TRUE(CallServer(channel_, "Record", "").status.ok());
  const Reply too_big = CallServer(channel_, "Echo", std::string(4 * 1024 * 1024 + 1, 'b'));
  EXPECT_EQ(too_big.status.error_code(), ::grpc::StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_EQ(too_big.status.error_message(), "grpc: received message larger than max (4194305 vs. 4194304)");
  EXPECT_EQ(service_.served(), 1) << "the refused request reached the service";

  const std::string at_limit(4 * 1024 * 1024 - 16, 'a');  // the answer fits the client's own limit
  EXPECT_TRUE(CallServer(channel_, "Echo", at_limit).message == at_limit);
  ASSERT_TRUE(CallServer(channel_, "Record", "").status.ok());
  const auto seen = service_.Recorded();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].peer, seen[0].peer) << "the refusal cost the connection";
}

// The header lists the REST door takes are taken here too: a long bearer
// token, and fields up to the announced 1 MiB in all; past it the stream
// alone is refused, and the connection serves the next call.
TEST_F(Http2ServerTest, HeaderListsUpToTheAnnouncedLimitAreServed) {
  struct Case {
    std::string what;
    MetadataEntries fields;
    bool served;
  };
  const MetadataEntries token = {{"authorization", "Bearer " + std::string(64 * 1024, 't')}};
  MetadataEntries near, past;
  for (int i = 0; i < 20; ++i) near.emplace_back(absl::StrCat("x-near-", i), std::string(50000, 'n'));
  for (int i = 0; i < 22; ++i) past.emplace_back(absl::StrCat("x-past-", i), std::string(50000, 'p'));
  const std::vector<Case> cases = {
      {"a 64 KiB bearer token", token, true},
      {"fields just within 1 MiB", near, true},
      {"fields past 1 MiB", past, false},
      {"one field past 1 MiB", {{"x-one", std::string(1100 * 1024, 'o')}}, false},
  };
  for (const Case& c : cases) {
    const size_t recorded = service_.Recorded().size();
    const Reply r = CallServer(channel_, "Record", "", [&](::grpc::ClientContext& ctx) {
      for (const auto& [k, v] : c.fields) ctx.AddMetadata(k, v);
    });
    if (c.served) {
      ASSERT_TRUE(r.status.ok()) << c.what << ": " << r.status.error_message();
      ASSERT_EQ(service_.Recorded().size(), recorded + 1) << c.what;
      MetadataEntries got;
      const MetadataEntries seen = service_.Recorded().back().metadata;
      for (const auto& [k, v] : seen) {
        if (k.starts_with("x-") || k == "authorization") got.emplace_back(k, v);
      }
      // The library sends its metadata ordered by key.
      MetadataEntries want = c.fields;
      std::sort(want.begin(), want.end());
      std::sort(got.begin(), got.end());
      EXPECT_TRUE(got == want) << c.what << ": " << got.size() << " fields came";
    } else {
      EXPECT_EQ(r.status.error_code(), ::grpc::StatusCode::RESOURCE_EXHAUSTED) << c.what;
      EXPECT_THAT(r.status.error_message(),
                  MatchesRegex("request header list of [0-9]+ bytes is larger than the limit of 1048576"))
          << c.what;
      EXPECT_EQ(service_.Recorded().size(), recorded) << c.what;
    }
    EXPECT_EQ(CallServer(channel_, "Echo", "next").message, "next") << c.what;
  }
  RawClient raw(port_);
  ASSERT_TRUE(raw.connected());
  ASSERT_TRUE(raw.ReadUntilClosed(raw.Submit("Echo", {}, Framed("settings"))));
  EXPECT_EQ(raw.ServerSetting(NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE), 1024u * 1024);
}

// Streams that each send part of a message and stop hold no more of a
// connection's memory than its bound: the one that would pass it is refused,
// and the connection still serves a whole request.
TEST(Http2ServerLimits, RequestsStillComingInAreBoundedPerConnection) {
  TestService service;
  auto server = Http2Server::Listen(
      {.host = "127.0.0.1", .port = 0, .limits = {.max_receiving = 1024 * 1024}}, service);
  ASSERT_TRUE(server.ok()) << server.status();
  const StopAtExit stop(service, **server);
  RawClient raw((*server)->Port());
  ASSERT_TRUE(raw.connected());
  // Each announces a 1 MiB message and sends 400 KB of it; their frames
  // interleave, so any one of them may be the one past the bound.
  const std::string part = Framed(std::string(1024 * 1024, 'p')).substr(0, 400 * 1024);
  const std::vector<int32_t> ids = {raw.Submit("Echo", {}, part, false), raw.Submit("Echo", {}, part, false),
                                    raw.Submit("Echo", {}, part, false)};
  auto closed = [&] {
    return std::count_if(ids.begin(), ids.end(), [&](int32_t id) { return raw.stream(id).closed; });
  };
  ASSERT_TRUE(raw.ReadUntil([&] { return closed() > 0; }));
  const int32_t refused = *std::find_if(ids.begin(), ids.end(), [&](int32_t id) { return raw.stream(id).closed; });
  EXPECT_EQ(raw.stream(refused).fields["grpc-status"], "8");
  EXPECT_EQ(raw.stream(refused).fields["grpc-message"],
            "the requests still being read on this connection would hold more than 1048576 bytes");
  const int32_t whole = raw.Submit("Echo", {}, Framed("small"));
  ASSERT_TRUE(raw.ReadUntilClosed(whole));
  EXPECT_EQ(raw.stream(whole).fields["grpc-status"], "0");
  EXPECT_EQ(closed(), 1) << "the others still send";
  EXPECT_EQ(service.served(), 1);
}

// Calls from many threads share one connection; answers given on the I/O
// thread and from workers each reach their own caller.
TEST_F(Http2ServerTest, ConcurrentCallsEachGetTheirOwnAnswer) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 16; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        const std::string value = absl::StrCat(t, ":", i, ":", std::string(i * 997 % 40000, 'v'));
        const Reply r = CallServer(channel_, i % 2 == 0 ? "Echo" : "Later", value);
        // Past the first wrong one, each call could wait the whole bound.
        if (!r.status.ok() || r.message != value) {
          wrong.fetch_add(1);
          break;
        }
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(service_.served(), 1600);
}

TEST_F(Http2ServerTest, ACallStopsWhenItsCallerCancels) {
  PendingCall held(channel_, "Hold", "x");
  ASSERT_TRUE(service_.WaitHeld(1));
  held.context().TryCancel();
  EXPECT_EQ(held.Wait().status.error_code(), ::grpc::StatusCode::CANCELLED);
  EXPECT_TRUE(service_.WaitStopped(1));
  EXPECT_EQ(CallServer(channel_, "Echo", "next").message, "next");
}

TEST_F(Http2ServerTest, ACallStopsWhenItsDeadlinePasses) {
  // Long enough to reach the service on a loaded machine.
  PendingCall held(channel_, "Hold", "x", [](::grpc::ClientContext& ctx) {
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(2));
  });
  ASSERT_TRUE(service_.WaitHeld(1));
  EXPECT_EQ(held.Wait().status.error_code(), ::grpc::StatusCode::DEADLINE_EXCEEDED);
  EXPECT_TRUE(service_.WaitStopped(1));

  // A caller that never resets its stream: the server's own watch stops the
  // call, and the service's late answer still reaches it.
  RawClient raw(port_);
  ASSERT_TRUE(raw.connected());
  const int32_t id = raw.Submit("Hold", {{"grpc-timeout", "200m"}}, Framed("x"));
  ASSERT_TRUE(raw.ReadUntilClosed(id));
  EXPECT_EQ(raw.stream(id).fields["grpc-status"], "4");
  EXPECT_EQ(raw.stream(id).fields["grpc-message"], "deadline passed");
  EXPECT_EQ(service_.stopped(), 2);
}

TEST_F(Http2ServerTest, CallsStopWhenTheirConnectionIsLost) {
  RawClient raw(port_);
  ASSERT_TRUE(raw.connected());
  raw.Submit("Hold", {}, Framed("a"));
  raw.Submit("Hold", {}, Framed("b"));
  ASSERT_TRUE(service_.WaitHeld(2));
  raw.Close();
  EXPECT_TRUE(service_.WaitStopped(2));
  EXPECT_EQ(CallServer(channel_, "Echo", "others go on").message, "others go on");
}

bool RefusesConnections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 && errno == ECONNREFUSED;
  ::close(fd);
  return refused;
}

TEST_F(Http2ServerTest, ShutdownWaitsForTheHeldCallsAnswer) {
  PendingCall held(channel_, "Hold", "kept");
  ASSERT_TRUE(service_.WaitHeld(1));
  std::atomic<bool> returned{false};
  std::jthread stopper([&] {
    server_->Shutdown();
    returned = true;
  });
  // However the test leaves, the held call is let go of and the shutdown
  // waited for.
  const StopAtExit stop(service_, *server_);
  // Once no connection is taken, Shutdown is waiting for the held call.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return RefusesConnections(port_); })) << "the port still takes connections";
  EXPECT_FALSE(returned.load());

  service_.Release();
  const Reply answer = held.Wait();
  EXPECT_TRUE(answer.status.ok()) << answer.status.error_message();
  EXPECT_EQ(answer.message, "kept");
  testsupport::EndWithin("the shutdown once the held call was answered", [&] { stopper.join(); });
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(CallServer(channel_, "Echo", "late").status.error_code(), ::grpc::StatusCode::UNAVAILABLE);
}

TEST_F(Http2ServerTest, GrpcContentTypesAreServed) {
  for (const std::string type : {"application/grpc", "application/grpc+proto", "application/grpc;charset=utf-8"}) {
    CurlReply r = CurlCall(port_, "Echo", {"Content-Type: " + type, "TE: trailers"}, Framed("hi"));
    ASSERT_EQ(r.code, CURLE_OK) << type << ": " << curl_easy_strerror(r.code);
    EXPECT_EQ(r.http_status, 200) << type;
    EXPECT_EQ(r.fields["content-type"], "application/grpc") << type;
    EXPECT_EQ(r.fields["grpc-status"], "0") << type;
    EXPECT_FALSE(r.fields.contains("grpc-message")) << type;
    EXPECT_EQ(r.body, Framed("hi")) << type;
  }
}

// Each refusal is answered before the service sees the call, with the HTTP
// status and the gRPC status and message a gRPC client reads; where a
// request has more than one fault, the first check named here answers.
// Requests refused on their headers carry no message: this curl fails a
// transfer whose stream is reset while it still uploads, though the answer
// came first (the over-limit test covers that path with the RPC library).
TEST_F(Http2ServerTest, RequestsTheServerCannotServeAreRefusedBeforeTheService) {
  struct Refusal {
    std::string what;
    std::vector<std::string> fields;
    std::string body;
    const char* http_method;
    long http_status;
    std::string grpc_status;
    ::testing::Matcher<std::string> message;
  };
  const std::string grpc = "Content-Type: application/grpc";
  const std::string framed = Framed("hi");
  const std::vector<Refusal> refusals = {
      {"JSON content type", {"Content-Type: application/json"}, "", nullptr, 415, "3",
       "invalid gRPC request content-type \"application/json\""},
      {"content type only starting alike", {"Content-Type: application/grpcweb"}, "", nullptr, 415, "3",
       "invalid gRPC request content-type \"application/grpcweb\""},
      {"no content type", {"Content-Type:"}, "", nullptr, 415, "3", "invalid gRPC request content-type \"\""},
      {"content type before method", {"Content-Type: text/plain"}, "", "GET", 415, "3",
       "invalid gRPC request content-type \"text/plain\""},
      {"timeout unit", {grpc, "grpc-timeout: 10x"}, "", nullptr, 400, "13",
       "malformed grpc-timeout: transport: timeout unit is not recognized: \"10x\""},
      {"timeout digits", {grpc, "grpc-timeout: 1a0S"}, "", nullptr, 400, "13",
       "malformed grpc-timeout: strconv.ParseInt: parsing \"1a0\": invalid syntax"},
      {"timeout before binary metadata", {grpc, "grpc-timeout: S", "x-key-bin: !!"}, "", nullptr, 400, "13",
       "malformed grpc-timeout: transport: timeout string is too short: \"S\""},
      {"binary metadata", {grpc, "x-key-bin: !!"}, "", nullptr, 400, "13",
       "malformed binary metadata \"!!\" in header \"x-key-bin\": illegal base64 data at input byte 0"},
      {"binary metadata, a lone last character", {grpc, "x-key-bin: QUJDR"}, "", nullptr, 400, "13",
       "malformed binary metadata \"QUJDR\" in header \"x-key-bin\": illegal base64 data at input byte 4"},
      {"binary metadata before method", {grpc, "x-key-bin: !!"}, "", "GET", 400, "13",
       "malformed binary metadata \"!!\" in header \"x-key-bin\": illegal base64 data at input byte 0"},
      {"GET", {grpc}, "", "GET", 405, "13", "Received a HEADERS frame with :method \"GET\" which should be POST"},
      {"PUT", {grpc}, "", "PUT", 405, "13", "Received a HEADERS frame with :method \"PUT\" which should be POST"},
      {"no message", {grpc}, "", nullptr, 200, "2", "EOF"},
      {"prefix cut short", {grpc}, framed.substr(0, 3), nullptr, 200, "2", "unexpected EOF"},
      {"message cut short", {grpc}, framed.substr(0, 6), nullptr, 200, "2", "unexpected EOF"},
      {"two messages", {grpc}, framed + Framed("again"), nullptr, 200, "13", "more than one request message"},
      {"a byte past the message", {grpc}, framed + "!", nullptr, 200, "13", "more than one request message"},
      {"compressed, no encoding", {grpc}, Framed("hi", 1), nullptr, 200, "13",
       "grpc: compressed flag set with identity or empty encoding"},
      {"compressed, identity", {grpc, "grpc-encoding: identity"}, Framed("hi", 1), nullptr, 200, "13",
       "grpc: compressed flag set with identity or empty encoding"},
      {"unknown payload format", {grpc}, Framed("hi", 2), nullptr, 200, "13",
       "grpc: received unexpected payload format 2"},
      // Refused on its headers: no decompressor is linked in, whatever the
      // message would say.
      {"gzip", {grpc, "grpc-encoding: gzip"}, "", nullptr, 200, "12",
       "grpc: Decompressor is not installed for grpc-encoding \"gzip\""},
      {"gzip before method", {grpc, "grpc-encoding: gzip"}, "", "GET", 405, "13",
       "Received a HEADERS frame with :method \"GET\" which should be POST"},
  };
  for (const Refusal& r : refusals) {
    CurlReply reply = CurlCall(port_, "Echo", r.fields, r.body, r.http_method);
    ASSERT_EQ(reply.code, CURLE_OK) << r.what << ": " << curl_easy_strerror(reply.code);
    EXPECT_EQ(reply.http_status, r.http_status) << r.what;
    EXPECT_EQ(reply.fields["content-type"], "application/grpc") << r.what;
    EXPECT_EQ(reply.fields["grpc-status"], r.grpc_status) << r.what;
    EXPECT_THAT(reply.fields["grpc-message"], r.message) << r.what;
    EXPECT_EQ(reply.body, "") << r.what;
  }
  EXPECT_EQ(service_.served(), 0);
}

// A client pinging too often earns strikes; an answer clears them; past two
// the connection ends with ENHANCE_YOUR_CALM, stopping the call it held.
TEST_F(Http2ServerTest, AClientPingingTooOftenIsSentAway) {
  RawClient raw(port_);
  ASSERT_TRUE(raw.connected());
  raw.Submit("Hold", {}, Framed("x"));
  ASSERT_TRUE(service_.WaitHeld(1));
  // The first ping is no strike, the next two are.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 3; ++i) raw.Ping();
    const int32_t echo = raw.Submit("Echo", {}, Framed("clears"));
    ASSERT_TRUE(raw.ReadUntilClosed(echo)) << "round " << round;
    EXPECT_FALSE(raw.goaway_code()) << "round " << round;
    EXPECT_EQ(raw.stream(echo).fields["grpc-status"], "0") << "round " << round;
  }
  for (int i = 0; i < 4; ++i) raw.Ping();
  EXPECT_TRUE(raw.ReadToEnd());
  ASSERT_TRUE(raw.goaway_code());
  EXPECT_EQ(*raw.goaway_code(), static_cast<uint32_t>(NGHTTP2_ENHANCE_YOUR_CALM));
  EXPECT_EQ(raw.goaway_data(), "too_many_pings");
  EXPECT_TRUE(service_.WaitStopped(1));
}

// What one connection may make the server hold is bounded, each condition
// by the limit named; its caller's other call is served meanwhile.
TEST(Http2ServerLimits, AConnectionHoldsNoMoreThanItsBoundsAndServesMeanwhile) {
  struct Condition {
    std::string what;
    ServerLimits limits;
    std::vector<nghttp2_settings_entry> client_settings;
    // Opens the streams the bound ends, and says what each must end with.
    std::function<std::map<int32_t, uint32_t>(RawClient&, TestService&)> open;
  };
  const std::vector<Condition> conditions = {
      {"answers a caller takes no window for",
       {.max_held_answers = 1024 * 1024, .held_answer_grace = std::chrono::milliseconds(100)},
       {{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 0}},
       [](RawClient& raw, TestService&) {
         // Four answers of 400 KB: the two oldest go, the rest fit.
         std::map<int32_t, uint32_t> ends;
         for (int i = 0; i < 4; ++i) ends[raw.Submit("Big", {}, Framed("400000"))] = 0;
         auto it = ends.begin();
         it++->second = NGHTTP2_ENHANCE_YOUR_CALM;
         it->second = NGHTTP2_ENHANCE_YOUR_CALM;
         return ends;
       }},
      {"streams past the announced bound",
       {.max_concurrent_streams = 4},
       {},
       [](RawClient& raw, TestService& service) {
         // Sent before the server's settings are read: four held calls
         // fill the bound however their frames arrive, and the fifth
         // stream is refused. The client keeps to the bound once it has
         // read it: one given up makes room for its next call.
         std::vector<int32_t> held;
         for (int i = 0; i < 4; ++i) held.push_back(raw.Submit("Hold", {}, Framed("held")));
         const int32_t past = raw.Submit("Echo", {}, Framed("past"));
         EXPECT_TRUE(raw.ReadUntilClosed(past));
         EXPECT_TRUE(service.WaitHeld(4));
         raw.Reset(held[0]);
         return std::map<int32_t, uint32_t>{{past, NGHTTP2_REFUSED_STREAM}};
       }},
      {"a request whose message does not end",
       {.read_body_timeout = std::chrono::milliseconds(200)},
       {},
       [](RawClient& raw, TestService&) {
         return std::map<int32_t, uint32_t>{
             {raw.Submit("Echo", {}, Framed("never ends").substr(0, 8), false), NGHTTP2_CANCEL}};
       }},
  };
  for (const Condition& c : conditions) {
    SCOPED_TRACE(c.what);
    TestService service;
    auto server = Http2Server::Listen({.host = "127.0.0.1", .port = 0, .limits = c.limits}, service);
    ASSERT_TRUE(server.ok()) << server.status();
    const StopAtExit stop(service, **server);
    RawClient raw((*server)->Port(), c.client_settings);
    ASSERT_TRUE(raw.connected());
    const std::map<int32_t, uint32_t> ends = c.open(raw, service);
    const int32_t other = raw.Submit("Echo", {}, Framed("meanwhile"));
    raw.OpenWindow(other, 1024);
    ASSERT_TRUE(raw.ReadUntilClosed(other));
    EXPECT_EQ(raw.stream(other).fields["grpc-status"], "0");
    EXPECT_EQ(raw.stream(other).data, Framed("meanwhile"));
    for (const auto& [id, code] : ends) {
      if (code == 0) continue;
      ASSERT_TRUE(raw.ReadUntilClosed(id)) << id;
      EXPECT_EQ(raw.stream(id).error_code, code) << id;
      EXPECT_FALSE(raw.stream(id).fields.contains("grpc-status")) << id;
    }
    if (c.limits.max_concurrent_streams > 0) {
      EXPECT_EQ(raw.ServerSetting(NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS), c.limits.max_concurrent_streams);
    }
    EXPECT_FALSE(raw.goaway_code());
  }
}

// A caller that cancels its calls as it goes, as one whose deadlines pass
// now and then does, keeps its connection however many it cancels: a reset
// costs the server nothing once the call it stopped lets go. Far more than
// the thousand resets, and 33 a second, that a rate would allow.
TEST(Http2ServerResets, ACallerCancellingCallsAsItGoesKeepsItsConnection) {
  KeepingService service;
  auto server = Http2Server::Listen({.host = "127.0.0.1", .port = 0}, service);
  ASSERT_TRUE(server.ok()) << server.status();
  const StopAtExit stop(service, **server);
  RawClient raw((*server)->Port());
  ASSERT_TRUE(raw.connected());
  constexpr int kCancels = 3000;
  for (int i = 0; i < kCancels; ++i) {
    const int32_t id = raw.Submit("Hold", {}, Framed("x"));
    ASSERT_TRUE(service.WaitKept(i + 1)) << i;
    raw.Reset(id);
    if (i % 500 == 0 || i + 1 == kCancels) {
      const int32_t echo = raw.Submit("Echo", {}, Framed("meanwhile"));
      ASSERT_TRUE(raw.ReadUntilClosed(echo)) << i;
      ASSERT_EQ(raw.stream(echo).fields["grpc-status"], "0") << i;
    }
  }
  EXPECT_FALSE(raw.goaway_code());
  // Each reset was read, and its call stopped, before the last answer went.
  EXPECT_EQ(service.let_go(), kCancels);
}

// A caller that gives up a call after choosing its stream but before
// sending it resets a stream it never opened: only that frame is dropped,
// and the connection serves on.
TEST_F(Http2ServerTest, AResetOfAStreamNeverOpenedCostsNothing) {
  RawClient raw(port_);
  ASSERT_TRUE(raw.connected());
  ASSERT_TRUE(raw.ReadUntilClosed(raw.Submit("Echo", {}, Framed("first"))));
  // RST_STREAM(CANCEL) of stream 7, which the library would not send.
  raw.SendRaw(std::string("\0\0\x04\x03\0\0\0\0\x07\0\0\0\x08", 13));
  const int32_t next = raw.Submit("Echo", {}, Framed("next"));
  ASSERT_TRUE(raw.ReadUntilClosed(next));
  EXPECT_EQ(raw.stream(next).fields["grpc-status"], "0");
  EXPECT_EQ(raw.stream(next).data, Framed("next"));
  EXPECT_FALSE(raw.goaway_code());
}

// Resets faster than the server serves, past the streams a caller may open,
// end the connection with ENHANCE_YOUR_CALM: a burst of requests each reset
// as it is sent, or calls reset while the service still holds them. Up to
// the bound the connection serves on, and calls let go of count no more.
TEST(Http2ServerResets, ResetsFasterThanTheServerServesEndTheConnection) {
  {
    SCOPED_TRACE("a burst of requests reset as they are sent");
    KeepingService service;
    auto server = Http2Server::Listen({.host = "127.0.0.1", .port = 0}, service);
    ASSERT_TRUE(server.ok()) << server.status();
    const StopAtExit stop(service, **server);
    RawClient raw((*server)->Port());
    ASSERT_TRUE(raw.connected());
    raw.Cork();
    // Whole requests and ones whose message is still to come.
    for (int i = 0; i < 5000; ++i) raw.Reset(raw.Submit("Echo", {}, Framed("x"), i % 2 == 0));
    raw.Uncork();
    EXPECT_TRUE(raw.ReadToEnd());
    ASSERT_TRUE(raw.goaway_code());
    EXPECT_EQ(*raw.goaway_code(), static_cast<uint32_t>(NGHTTP2_ENHANCE_YOUR_CALM));
  }
  {
    SCOPED_TRACE("calls reset while the service holds them");
    constexpr uint32_t kStreams = 8;
    KeepingService service;
    auto server =
        Http2Server::Listen({.host = "127.0.0.1", .port = 0, .limits = {.max_concurrent_streams = kStreams}}, service);
    ASSERT_TRUE(server.ok()) << server.status();
    const StopAtExit stop(service, **server);
    RawClient raw((*server)->Port());
    ASSERT_TRUE(raw.connected());
    int kept = 0;
    auto keep_and_reset = [&](uint32_t n) {
      std::vector<int32_t> ids;
      for (uint32_t i = 0; i < n; ++i) ids.push_back(raw.Submit("Deaf", {}, Framed("x")));
      kept += static_cast<int>(n);
      ASSERT_TRUE(service.WaitKept(kept));
      raw.Cork();
      for (const int32_t id : ids) raw.Reset(id);
      raw.Uncork();
    };
    auto served = [&] {
      const int32_t echo = raw.Submit("Echo", {}, Framed("meanwhile"));
      return raw.ReadUntilClosed(echo) && raw.stream(echo).fields["grpc-status"] == "0";
    };
    keep_and_reset(kStreams);
    EXPECT_TRUE(served()) << "at the bound";
    service.Release();
    keep_and_reset(kStreams);
    EXPECT_TRUE(served()) << "the calls let go of count no more";
    EXPECT_FALSE(raw.goaway_code());
    keep_and_reset(1);
    EXPECT_TRUE(raw.ReadToEnd());
    ASSERT_TRUE(raw.goaway_code());
    EXPECT_EQ(*raw.goaway_code(), static_cast<uint32_t>(NGHTTP2_ENHANCE_YOUR_CALM));
  }
}


// The answers all connections hold stay near the server's bound: callers
// that take no window pile up no more than one answer each past it, and once
// their grace is over their oldest answers go until the rest fits; a caller
// on a fresh connection is answered meanwhile, and one that reads at a
// steady rate loses nothing, though it holds more than its share.
TEST(Http2ServerLimits, AnswersHeldOverAllConnectionsStayWithinTheServersBound) {
  constexpr uint64_t kBoundBytes = 1024 * 1024, kShare = 256 * 1024;
  constexpr size_t kAnswer = 100000;
  constexpr int kStalled = 6, kAsksEach = 5, kDrained = 20;
  TestService service;
  auto server = Http2Server::Listen(
      {.host = "127.0.0.1",
       .port = 0,
       .limits = {.max_held_answers = kBoundBytes, .max_held_answers_per_connection = kShare}},
      service);
  ASSERT_TRUE(server.ok()) << server.status();
  const StopAtExit stop(service, **server);
  const int port = (*server)->Port();
  std::atomic<uint64_t> most{0};
  std::jthread sampler([&](const std::stop_token& sampling) {
    while (!sampling.stop_requested()) {
      const uint64_t now = (*server)->HeldAnswerBytes();
      if (now > most) most = now;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  std::vector<std::unique_ptr<RawClient>> stalled;
  std::vector<std::vector<int32_t>> asked(kStalled);
  for (int c = 0; c < kStalled; ++c) {
    stalled.push_back(std::make_unique<RawClient>(port, std::vector<nghttp2_settings_entry>{
                                                            {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 0}}));
    ASSERT_TRUE(stalled.back()->connected());
    for (int i = 0; i < kAsksEach; ++i) {
      asked[c].push_back(stalled.back()->Submit("Big", {}, Framed(absl::StrCat(kAnswer))));
    }
    // Its first answer is always taken, the rest as the bounds allow.
    ASSERT_TRUE(stalled.back()->ReadUntil([&] { return stalled.back()->stream(asked[c][0]).fields.contains(":status"); }));
    // One connection alone takes its share and one answer more.
    if (c == 0) {
      EXPECT_LE((*server)->HeldAnswerBytes(), kShare + kAnswer + 5 + 1024);
    }
  }
  EXPECT_GT((*server)->HeldAnswerBytes(), kBoundBytes) << "the bound was not reached";

  // A reader at about 400 KB/s, whose answers take some seconds, past the
  // grace, to drain.
  RawClient drained(port);
  ASSERT_TRUE(drained.connected());
  drained.Pace(16 * 1024, std::chrono::milliseconds(40));
  std::vector<int32_t> drained_ids;
  for (int i = 0; i < kDrained; ++i) drained_ids.push_back(drained.Submit("Big", {}, Framed(absl::StrCat(kAnswer))));
  const Reply probe = CallServer(
      ::grpc::CreateChannel(absl::StrCat("127.0.0.1:", port), ::grpc::InsecureChannelCredentials()), "Echo", "probe");
  EXPECT_TRUE(probe.status.ok()) << probe.status.error_message();
  EXPECT_EQ(probe.message, "probe");
  for (const int32_t id : drained_ids) {
    ASSERT_TRUE(drained.ReadUntilClosed(id)) << id;
    EXPECT_EQ(drained.stream(id).error_code, 0u) << id;
    EXPECT_EQ(drained.stream(id).fields["grpc-status"], "0") << id;
    EXPECT_EQ(drained.stream(id).data.size(), kAnswer + 5) << id;
  }

  // The longest stalled caller's oldest answer goes first, as the caller
  // reads RESOURCE_EXHAUSTED.
  RawClient& oldest = *stalled.front();
  ASSERT_TRUE(oldest.ReadUntilClosed(asked[0][0]));
  EXPECT_EQ(oldest.stream(asked[0][0]).error_code, static_cast<uint32_t>(NGHTTP2_ENHANCE_YOUR_CALM));
  EXPECT_FALSE(oldest.stream(asked[0][0]).fields.contains("grpc-status"));
  sampler.request_stop();
  sampler.join();
  // Past the bound by at most one answer for each connection: the stalled
  // ones, the drained one, the probe's.
  EXPECT_LE(most.load(), kBoundBytes + (kStalled + 2) * (kAnswer + 5 + 1024));
  for (auto& c : stalled) EXPECT_FALSE(c->goaway_code());
  EXPECT_FALSE(drained.goaway_code());
}

// A status message longer than one header block the peer takes is cut, so
// the call still ends with its status, and the next call on the channel is
// served; a message that fits goes whole.
TEST_F(Http2ServerTest, ALongStatusMessageIsCutAndTheCallStillEnds) {
  struct Case {
    std::string what, message;
    bool cut;
  };
  std::string two_byte;
  for (int i = 0; i < 40000; ++i) two_byte += "\xc3\xbc";  // "ü"
  const std::vector<Case> cases = {
      {"a short one", "unit \"b\" not found", false},
      {"past the RPC library's header limit", std::string(70000, 'b'), true},
      {"past it, in characters of two bytes", two_byte, true},
  };
  for (const Case& c : cases) {
    const Reply r = CallServer(channel_, "Fail", c.message);
    EXPECT_EQ(r.status.error_code(), ::grpc::StatusCode::FAILED_PRECONDITION) << c.what;
    const std::string got = r.status.error_message();
    if (!c.cut) {
      EXPECT_EQ(got, c.message) << c.what;
    } else {
      ASSERT_TRUE(got.ends_with("\xe2\x80\xa6")) << c.what << ": " << got.size() << " bytes";
      const std::string kept = got.substr(0, got.size() - 3);
      EXPECT_GT(kept.size(), 1000u) << c.what;
      EXPECT_EQ(c.message.substr(0, kept.size()), kept) << c.what << ": the cut split a character or changed it";
      EXPECT_EQ(kept.size() % (c.message[0] == 'b' ? 1 : 2), 0u) << c.what;
    }
    EXPECT_EQ(CallServer(channel_, "Echo", "next").message, "next") << c.what;
  }
  // A client that announces no header limit of its own gets as much as one
  // header block of the server holds.
  RawClient raw(port_);
  ASSERT_TRUE(raw.connected());
  const int32_t id = raw.Submit("Fail", {}, Framed(std::string(70000, 'b')));
  ASSERT_TRUE(raw.ReadUntilClosed(id));
  EXPECT_EQ(raw.stream(id).fields["grpc-status"], "9");
  const std::string& cut = raw.stream(id).fields["grpc-message"];
  EXPECT_TRUE(cut.ends_with("%E2%80%A6")) << cut.size() << " bytes";
  EXPECT_GT(cut.size(), 60000u);
  EXPECT_LE(cut.size(), 64u * 1024);
}

// A caller that pings whenever an answer's DATA comes, as one measuring its
// bandwidth does, reads at its own pace: no flood, however long the answers.
TEST_F(Http2ServerTest, ACallerPingingAsItReadsIsServedToTheEnd) {
  for (const int calls : {1, 4}) {
    RawClient raw(port_);
    ASSERT_TRUE(raw.connected());
    raw.PingOnData();
    std::vector<int32_t> ids;
    for (int i = 0; i < calls; ++i) ids.push_back(raw.Submit("Big", {}, Framed("1000000")));
    for (const int32_t id : ids) {
      ASSERT_TRUE(raw.ReadUntilClosed(id)) << calls << " calls";
      EXPECT_EQ(raw.stream(id).fields["grpc-status"], "0") << calls << " calls";
      EXPECT_EQ(raw.stream(id).data.size(), 1000005u) << calls << " calls";
    }
    EXPECT_GT(raw.ping_acks(), 3) << calls << " calls";
    EXPECT_FALSE(raw.goaway_code()) << calls << " calls";
    const int32_t next = raw.Submit("Echo", {}, Framed("next"));
    ASSERT_TRUE(raw.ReadUntilClosed(next));
    EXPECT_EQ(raw.stream(next).fields["grpc-status"], "0");
  }
}


// "Echo" answers the request, "Big" as many bytes as the request says; and
// the callback it is armed for throws, the `nth` time it runs for its
// stream, as a fault in the server's own code would.
class FaultingService final : public UnaryService, public CallbackFaults {
 public:
  void Serve(std::shared_ptr<ServerCall> call) override {
    const std::string_view path = call->Method();
    const std::string request(call->Request());
    {
      std::lock_guard lock(mu_);
      served_.push_back(request);
    }
    if (path.ends_with("/Big")) return call->Finish({.message = std::string(std::stoul(request), 'a')});
    call->Finish({.message = request});
  }
  void Enter(ServerCallback callback, int32_t stream_id) override {
    std::lock_guard lock(mu_);
    if (!armed_ || armed_->callback != callback || armed_->stream_id != stream_id || --armed_->left > 0) return;
    armed_.reset();
    ++struck_;
    throw std::runtime_error("a fault put in by the test");
  }

  void Arm(ServerCallback callback, int32_t stream_id, int nth = 1) {
    std::lock_guard lock(mu_);
    armed_ = Armed{callback, stream_id, nth};
  }
  int struck() {
    std::lock_guard lock(mu_);
    return struck_;
  }
  // The requests served since the last look.
  std::vector<std::string> TakeServed() {
    std::lock_guard lock(mu_);
    return std::exchange(served_, {});
  }
  // It keeps no call to let go of before the server's shutdown.
  void Release() {}

 private:
  struct Armed {
    ServerCallback callback;
    int32_t stream_id;
    int left;
  };
  std::mutex mu_;
  std::optional<Armed> armed_;
  int struck_ = 0;
  std::vector<std::string> served_;
};

// The connection answers a ping and was not sent away: it is still served,
// and every frame the server queued before the ping's answer has come.
void ExpectConnectionKept(RawClient& raw) {
  const int acks = raw.ping_acks();
  raw.Ping();
  EXPECT_TRUE(raw.ReadUntil([&] { return raw.ping_acks() > acks; })) << "the connection ended";
  EXPECT_FALSE(raw.goaway_code());
}

// A fault while a request is read resets that stream alone, with
// INTERNAL_ERROR: the rest of its request is neither read nor served, nor
// the request if it was whole already, and the requests beside it on the
// connection are.
TEST(Http2ServerFaults, AFaultReadingARequestResetsItsStreamAlone) {
  struct Case {
    std::string what;
    ServerCallback callback;
    int nth = 1;
    // A WINDOW_UPDATE of its stream follows the whole request.
    bool window_update = false;
  };
  const std::vector<Case> cases = {
      {"as its header block begins", ServerCallback::kBeginHeaders},
      {"on its first header field", ServerCallback::kHeader},
      {"on its last header field", ServerCallback::kHeader, 6},
      {"on its message", ServerCallback::kData},
      {"once its HEADERS frame is read", ServerCallback::kFrameReceived},
      {"on a frame of its stream once the request is whole", ServerCallback::kFrameReceived, 3, true},
  };
  FaultingService service;
  auto server = Http2Server::Listen({.host = "127.0.0.1", .port = 0}, service);
  ASSERT_TRUE(server.ok()) << server.status();
  const StopAtExit stop(service, **server);
  // Each case on a connection of its own; a case that fails leaves the
  // others to run.
  const auto run = [&](const Case& c) {
    SCOPED_TRACE(c.what);
    const int struck = service.struck();
    RawClient raw((*server)->Port());
    ASSERT_TRUE(raw.connected());
    ASSERT_TRUE(raw.ReadUntilClosed(raw.Submit("Echo", {}, Framed("before"))));
    constexpr int32_t kFaulted = 3;
    service.Arm(c.callback, kFaulted, c.nth);
    // Both whole requests in one read: the faulted one would be served with
    // the other if its stream were only reset.
    raw.Cork();
    ASSERT_EQ(raw.Submit("Echo", {}, Framed("faulted")), kFaulted);
    if (c.window_update) raw.OpenWindow(kFaulted, 1024);
    const int32_t after = raw.Submit("Echo", {}, Framed("after"));
    raw.Uncork();
    ASSERT_TRUE(raw.ReadUntilClosed(after));
    EXPECT_EQ(raw.stream(after).fields["grpc-status"], "0");
    EXPECT_EQ(raw.stream(after).data, Framed("after"));
    ExpectConnectionKept(raw);
    EXPECT_EQ(service.struck(), struck + 1) << "the fault was not put in";
    // Its reset went ahead of the ping's answer.
    EXPECT_TRUE(raw.stream(kFaulted).closed);
    EXPECT_EQ(raw.stream(kFaulted).error_code, static_cast<uint32_t>(NGHTTP2_INTERNAL_ERROR));
    EXPECT_FALSE(raw.stream(kFaulted).fields.contains("grpc-status"));
    EXPECT_THAT(service.TakeServed(), ElementsAre("before", "after"));
  };
  for (const Case& c : cases) run(c);
}

// A fault while an answer is put into frames resets its stream with
// INTERNAL_ERROR; a frame it left half-written is taken back, so the frames
// before it arrive whole and the next answer on the connection arrives byte
// for byte as it would have without the fault.
TEST(Http2ServerFaults, AFaultWritingAnAnswerResetsItsStreamAndTheNextFrameStillParses) {
  // Three DATA frames at the client's 16 KiB frame size.
  const std::string big = "40000";
  const std::string whole = Framed(std::string(40000, 'a'));
  struct Case {
    std::string what;
    ServerCallback callback;
    int nth;
    std::optional<std::string> faulted_data;  // what comes of the faulted answer
  };
  const std::vector<Case> cases = {
      {"in its first DATA frame", ServerCallback::kAnswerFrame, 1, ""},
      {"in its second DATA frame", ServerCallback::kAnswerFrame, 2, whole.substr(0, 16 * 1024)},
      {"as its first frame's length is asked", ServerCallback::kAnswerRead, 1, ""},
      {"as its second frame's length is asked", ServerCallback::kAnswerRead, 2, whole.substr(0, 16 * 1024)},
      {"once its HEADERS frame went", ServerCallback::kFrameSent, 1, std::nullopt},
  };
  FaultingService service;
  auto server = Http2Server::Listen({.host = "127.0.0.1", .port = 0}, service);
  ASSERT_TRUE(server.ok()) << server.status();
  const StopAtExit stop(service, **server);
  const auto run = [&](const Case& c) {
    SCOPED_TRACE(c.what);
    const int struck = service.struck();
    RawClient raw((*server)->Port());
    ASSERT_TRUE(raw.connected());
    ASSERT_TRUE(raw.ReadUntilClosed(raw.Submit("Echo", {}, Framed("before"))));
    constexpr int32_t kFaulted = 3;
    service.Arm(c.callback, kFaulted, c.nth);
    // The next answer goes out right behind the faulted one.
    raw.Cork();
    ASSERT_EQ(raw.Submit("Big", {}, Framed(big)), kFaulted);
    const int32_t next = raw.Submit("Big", {}, Framed(big));
    raw.Uncork();
    ASSERT_TRUE(raw.ReadUntilClosed(next));
    EXPECT_EQ(raw.stream(next).error_code, 0u);
    EXPECT_EQ(raw.stream(next).fields["grpc-status"], "0");
    EXPECT_TRUE(raw.stream(next).data == whole) << raw.stream(next).data.size() << " bytes came of the next answer";
    ExpectConnectionKept(raw);
    EXPECT_EQ(service.struck(), struck + 1) << "the fault was not put in";
    EXPECT_TRUE(raw.stream(kFaulted).closed);
    EXPECT_EQ(raw.stream(kFaulted).error_code, static_cast<uint32_t>(NGHTTP2_INTERNAL_ERROR));
    EXPECT_FALSE(raw.stream(kFaulted).fields.contains("grpc-status"));
    if (c.faulted_data) {
      EXPECT_TRUE(raw.stream(kFaulted).data == *c.faulted_data)
          << raw.stream(kFaulted).data.size() << " bytes came of the faulted answer";
    }
  };
  for (const Case& c : cases) run(c);
}

// A fault outside any stream ends the connection with GOAWAY INTERNAL_ERROR
// and closes it; the server goes on serving other connections.
TEST(Http2ServerFaults, AFaultOfTheConnectionItselfEndsItWithGoAway) {
  struct Case {
    std::string what;
    ServerCallback callback;
  };
  const std::vector<Case> cases = {
      {"reading the caller's PING", ServerCallback::kFrameReceived},
      {"sending its answer", ServerCallback::kFrameSent},
  };
  FaultingService service;
  auto server = Http2Server::Listen({.host = "127.0.0.1", .port = 0}, service);
  ASSERT_TRUE(server.ok()) << server.status();
  const StopAtExit stop(service, **server);
  const auto run = [&](const Case& c) {
    SCOPED_TRACE(c.what);
    const int struck = service.struck();
    RawClient raw((*server)->Port());
    ASSERT_TRUE(raw.connected());
    ASSERT_TRUE(raw.ReadUntilClosed(raw.Submit("Echo", {}, Framed("before"))));
    // Every frame of the connection sent so far is read.
    ExpectConnectionKept(raw);
    service.Arm(c.callback, 0);
    raw.Ping();
    const int32_t after = raw.Submit("Echo", {}, Framed("after"));
    ASSERT_TRUE(raw.ReadUntil([&] { return raw.goaway_code() || raw.stream(after).closed; }));
    EXPECT_EQ(service.struck(), struck + 1) << "the fault was not put in";
    ASSERT_TRUE(raw.goaway_code()) << "the connection was kept";
    EXPECT_EQ(*raw.goaway_code(), static_cast<uint32_t>(NGHTTP2_INTERNAL_ERROR));
    EXPECT_TRUE(raw.ReadToEnd()) << "the connection was not closed";
    EXPECT_FALSE(raw.stream(after).fields.contains("grpc-status"));

    RawClient other((*server)->Port());
    ASSERT_TRUE(other.connected());
    const int32_t id = other.Submit("Echo", {}, Framed("elsewhere"));
    ASSERT_TRUE(other.ReadUntilClosed(id));
    EXPECT_EQ(other.stream(id).data, Framed("elsewhere"));
    EXPECT_THAT(service.TakeServed(), ElementsAre("before", "elsewhere"));
  };
  for (const Case& c : cases) run(c);
}

}  // namespace
}  // namespace vorn::utils::grpc
