// Answers that start in a window smaller than their five-byte message
// prefix: the port sends what each window allows (a frame of prefix bytes
// alone, a prefix split across frames) and the call still ends whole, on the
// same connection. A service that throws ends its own call alone.
#include <arpa/inet.h>
#include <nghttp2/nghttp2.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "absl/strings/str_cat.h"
#include "pkg/utils/grpc/http2_server.h"
#include "pkg/utils/grpc/message_prefix.h"
#include "pkg/utils/grpc/nghttp2_header.h"

namespace vorn::utils::grpc {
namespace {

// Long enough for a loaded machine: a fault shows as a failure, not a hang.
constexpr auto kWindowTestBound = std::chrono::seconds(60);

// "Echo" answers the request, "Fill" as many bytes as the request says,
// "Throw" throws.
class WindowTestService final : public UnaryService {
 public:
  void Serve(std::shared_ptr<ServerCall> call) override {
    const std::string_view path = call->Method();
    const std::string_view name = path.substr(path.rfind('/') + 1);
    if (name == "Throw") throw std::runtime_error("the service broke");
    if (name == "Fill") return call->Finish({.message = std::string(std::stoul(std::string(call->Request())), 'f')});
    call->Finish({.message = std::string(call->Request())});
  }
};

std::string FramedMessage(std::string_view message) {
  const auto prefix = MessagePrefixOf(static_cast<uint32_t>(message.size()));
  return std::string(prefix.data(), prefix.size()).append(message);
}

// An HTTP/2 client that takes window for nothing by itself: the test opens
// each window, a stream's or the connection's, by as much as it chooses.
class WindowClient {
 public:
  struct Stream {
    std::map<std::string, std::string> fields;  // headers and trailers
    std::string data;
    bool closed = false;
    uint32_t error_code = 0;  // of its RST_STREAM, if reset
  };

  WindowClient(int port, std::vector<nghttp2_settings_entry> settings) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    const timeval bound{kWindowTestBound.count(), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof(bound));
    nghttp2_session_callbacks* cb = nullptr;
    nghttp2_session_callbacks_new(&cb);
    nghttp2_session_callbacks_set_on_header_callback(
        cb, +[](nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                const uint8_t* value, size_t valuelen, uint8_t, void* self) {
          static_cast<WindowClient*>(self)->streams_[frame->hd.stream_id].fields[std::string(
              reinterpret_cast<const char*>(name), namelen)] =
              std::string(reinterpret_cast<const char*>(value), valuelen);
          return 0;
        });
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(
        cb, +[](nghttp2_session*, uint8_t, int32_t id, const uint8_t* data, size_t len, void* self) {
          static_cast<WindowClient*>(self)->streams_[id].data.append(reinterpret_cast<const char*>(data), len);
          return 0;
        });
    nghttp2_session_callbacks_set_on_frame_recv_callback(
        cb, +[](nghttp2_session*, const nghttp2_frame* frame, void* self) {
          auto* c = static_cast<WindowClient*>(self);
          if (frame->hd.type == NGHTTP2_PING && (frame->hd.flags & NGHTTP2_FLAG_ACK) != 0) ++c->ping_acks_;
          if (frame->hd.type == NGHTTP2_GOAWAY) c->goaway_ = true;
          return 0;
        });
    nghttp2_session_callbacks_set_on_stream_close_callback(
        cb, +[](nghttp2_session*, int32_t id, uint32_t error_code, void* self) {
          auto& s = static_cast<WindowClient*>(self)->streams_[id];
          s.closed = true;
          s.error_code = error_code;
          return 0;
        });
    nghttp2_option* options = nullptr;
    nghttp2_option_new(&options);
    nghttp2_option_set_no_auto_window_update(options, 1);
    nghttp2_session_client_new2(&session_, cb, this, options);
    nghttp2_option_del(options);
    nghttp2_session_callbacks_del(cb);
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings.data(), settings.size());
    Send();
  }
  ~WindowClient() {
    ::close(fd_);
    nghttp2_session_del(session_);
  }
  WindowClient(const WindowClient&) = delete;
  WindowClient& operator=(const WindowClient&) = delete;

  bool connected() const { return connected_; }

  int32_t Call(std::string_view method, std::string_view message) {
    bodies_.push_back({FramedMessage(message), 0});
    const std::string path = absl::StrCat("/test.Window/", std::string(method));
    const std::vector<nghttp2_nv> nv = {NgHeader(":method", "POST"), NgHeader(":scheme", "http"),
                                        NgHeader(":path", path), NgHeader(":authority", "127.0.0.1"),
                                        NgHeader("content-type", "application/grpc"), NgHeader("te", "trailers")};
    nghttp2_data_provider provider{};
    provider.source.ptr = &bodies_.back();
    provider.read_callback = +[](nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                                 nghttp2_data_source* source, void*) -> ssize_t {
      auto* body = static_cast<Body*>(source->ptr);
      const size_t n = std::min(length, body->bytes.size() - body->sent);
      std::memcpy(buf, body->bytes.data() + body->sent, n);
      body->sent += n;
      if (body->sent == body->bytes.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
      return static_cast<ssize_t>(n);
    };
    const int32_t id = nghttp2_submit_request(session_, nullptr, nv.data(), nv.size(), &provider, nullptr);
    Send();
    return id;
  }
  // Stream 0 is the connection.
  void OpenWindow(int32_t id, int32_t bytes) {
    nghttp2_submit_window_update(session_, NGHTTP2_FLAG_NONE, id, bytes);
    Send();
  }
  void Ping() {
    nghttp2_submit_ping(session_, NGHTTP2_FLAG_NONE, nullptr);
    Send();
  }

  // Reads until `done` holds; false when the connection ended (or went
  // silent past the bound) first.
  bool ReadUntil(const std::function<bool()>& done) {
    while (!done()) {
      uint8_t buf[16 * 1024];
      const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
      if (n <= 0 || nghttp2_session_mem_recv(session_, buf, static_cast<size_t>(n)) < 0) return false;
      Send();
    }
    return true;
  }

  Stream& stream(int32_t id) { return streams_[id]; }
  int ping_acks() const { return ping_acks_; }
  bool goaway() const { return goaway_; }

 private:
  struct Body {
    std::string bytes;
    size_t sent;
  };

  void Send() {
    const uint8_t* data = nullptr;
    ssize_t n;
    while ((n = nghttp2_session_mem_send(session_, &data)) > 0) {
      if (::send(fd_, data, static_cast<size_t>(n), MSG_NOSIGNAL) != n) return;
    }
  }

  int fd_ = -1;
  bool connected_ = false;
  nghttp2_session* session_ = nullptr;
  std::deque<Body> bodies_;  // what each request's provider points into
  std::map<int32_t, Stream> streams_;
  int ping_acks_ = 0;
  bool goaway_ = false;
};

class Http2ServerWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = Http2Server::Listen({.host = "127.0.0.1", .port = 0, .io_threads = 2}, service_);
    ASSERT_TRUE(server.ok()) << server.status();
    server_ = std::move(*server);
  }

  // The connection answers a ping: it is still served.
  static void ExpectConnectionKept(WindowClient& client, const std::string& what) {
    client.Ping();
    EXPECT_TRUE(client.ReadUntil([&] { return client.ping_acks() > 0; })) << what << ": the connection ended";
    EXPECT_FALSE(client.goaway()) << what;
  }

  WindowTestService service_;
  std::unique_ptr<Http2Server> server_;
};

TEST_F(Http2ServerWindowsTest, AnAnswerStartingInAWindowShorterThanItsPrefixComesWhole) {
  enum class Window { kStream, kConnection };
  struct Case {
    Window window;
    int32_t size;       // the window when the answer starts
    bool byte_by_byte;  // opened a byte at a time through the prefix, then wide
  };
  std::vector<Case> cases;
  for (const Window w : {Window::kStream, Window::kConnection}) {
    for (int32_t size = 1; size <= 6; ++size) cases.push_back({w, size, false});
    cases.push_back({w, 1, true});
  }
  // Bytes of every value, so that a shifted or repeated byte shows.
  std::string message;
  for (int i = 0; i < 144; ++i) message.push_back(static_cast<char>(i * 7));
  const std::string want = FramedMessage(message);
  // Each case on a connection of its own; a case that fails leaves the
  // others to run.
  const auto run = [&](const Case& c) {
    const std::string what = absl::StrCat(c.window == Window::kStream ? "stream" : "connection", " window of ",
                                          c.size, c.byte_by_byte ? ", opened byte by byte" : "");
    std::vector<nghttp2_settings_entry> settings;
    if (c.window == Window::kStream) settings.push_back({NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, uint32_t(c.size)});
    WindowClient client(server_->Port(), settings);
    ASSERT_TRUE(client.connected()) << what;
    if (c.window == Window::kConnection) {
      // An answer that takes the connection's whole first window, then room
      // for `size` bytes more.
      const int32_t first = client.Call("Fill", "65530");
      ASSERT_TRUE(client.ReadUntil([&] { return client.stream(first).closed; })) << what;
      ASSERT_EQ(client.stream(first).data.size(), 65535u) << what;
      client.OpenWindow(0, c.size);
    }
    const int32_t id = client.Call("Echo", message);
    const int32_t opened = c.window == Window::kStream ? id : 0;
    WindowClient::Stream& s = client.stream(id);
    ASSERT_TRUE(client.ReadUntil([&] { return s.data.size() >= size_t(c.size) || s.closed; })) << what;
    EXPECT_EQ(s.data, want.substr(0, c.size)) << what;
    if (c.byte_by_byte) {
      for (size_t got = s.data.size(); got < kMessagePrefixBytes; ++got) {
        client.OpenWindow(opened, 1);
        ASSERT_TRUE(client.ReadUntil([&] { return s.data.size() > got || s.closed; })) << what << " at " << got;
        EXPECT_EQ(s.data, want.substr(0, got + 1)) << what;
      }
    }
    client.OpenWindow(opened, 1 << 20);
    ASSERT_TRUE(client.ReadUntil([&] { return s.closed; })) << what << ": the connection ended";
    EXPECT_EQ(s.error_code, 0u) << what;
    EXPECT_EQ(s.fields["grpc-status"], "0") << what;
    EXPECT_TRUE(s.data == want) << what << ": " << s.data.size() << " bytes came of " << want.size();
    ExpectConnectionKept(client, what);
  };
  for (const Case& c : cases) run(c);
}

// The service's fault ends its call with INTERNAL; the connection serves
// the next call.
TEST_F(Http2ServerWindowsTest, AServiceThatThrowsEndsItsOwnCallAlone) {
  WindowClient client(server_->Port(), {});
  ASSERT_TRUE(client.connected());
  const int32_t thrown = client.Call("Throw", "");
  ASSERT_TRUE(client.ReadUntil([&] { return client.stream(thrown).closed; })) << "the connection ended";
  EXPECT_EQ(client.stream(thrown).fields["grpc-status"], "13");
  const int32_t next = client.Call("Echo", "next");
  ASSERT_TRUE(client.ReadUntil([&] { return client.stream(next).closed; })) << "the connection ended";
  EXPECT_EQ(client.stream(next).fields["grpc-status"], "0");
  EXPECT_EQ(client.stream(next).data, FramedMessage("next"));
  ExpectConnectionKept(client, "after the fault");
}

}  // namespace
}  // namespace vorn::utils::grpc
