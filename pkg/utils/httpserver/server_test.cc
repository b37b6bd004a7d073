#include "pkg/utils/httpserver/server.h"

#include <future>

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "pkg/utils/httpserver/testing_client.h"
#include "pkg/utils/httpserver/worker_pool.h"

namespace vorn::utils::httpserver {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;

struct Client {
  net::io_context ioc;
  beast::tcp_stream stream{ioc};
  beast::flat_buffer buffer;

  explicit Client(int port) {
    stream.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)));
  }
  http::response<http::string_body> Do(http::verb verb, std::string target, std::string body = "") {
    http::request<http::string_body> req(verb, target, 11);
    req.set(http::field::host, "127.0.0.1");
    req.body() = std::move(body);
    req.prepare_payload();
    http::write(stream, req);
    http::response_parser<http::string_body> parser;
    parser.skip(verb == http::verb::head);
    http::read(stream, buffer, parser);
    return parser.release();
  }
};

TEST(HttpServer, ServesRequestsOnKeptAliveConnection) {
  auto server = Server::Start({.host = "127.0.0.1"}, [](const Request& r, ResponseWriter& w) {
    w.SetHeader("Content-Type", "text/plain");
    w.Write(r.method + " " + r.path + " q=" + r.query + " b=" + r.body + " from " + r.remote_address);
  });
  ASSERT_TRUE(server.ok()) << server.status();
  Client c((*server)->Port());
  auto res = c.Do(http::verb::get, "/a%2Fb/c?x=1");
  EXPECT_EQ(res.result_int(), 200);
  EXPECT_EQ(res.body(), "GET /a%2Fb/c q=x=1 b= from 127.0.0.1");
  res = c.Do(http::verb::post, "/p", "hello");
  EXPECT_EQ(res.body(), "POST /p q= b=hello from 127.0.0.1");
  EXPECT_EQ(res[http::field::content_type], "text/plain");
}

// Reads that end anywhere in a request (in its request line, between a
// header's name and value, before the blank line, in the body), bodies
// larger than a read, and requests that share a read are all served whole
// and in order on one connection.
TEST(HttpServer, RequestsArrivingInPiecesAreServedWhole) {
  std::string big(300000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  auto server = Server::Start({.host = "127.0.0.1", .io_threads = 1, .start_handlers_on_io_thread = true},
                              [&](const Request& r, ResponseWriter& w) {
                                const bool whole = r.body.empty() || r.body == big || r.body == "tail";
                                w.Write(r.method + " " + r.path + " " + std::to_string(r.body.size()) +
                                        (whole ? " whole" : " broken"));
                              });
  ASSERT_TRUE(server.ok()) << server.status();
  auto conn = TestingClient::Connect((*server)->Port());
  ASSERT_NE(conn, nullptr);
  const auto in_pieces = [&](std::vector<std::string> pieces) {
    for (const std::string& piece : pieces) {
      ASSERT_TRUE(conn->Send(piece));
      std::this_thread::sleep_for(30ms);
    }
  };
  in_pieces({"GE", "T /a HTTP/1.1\r\nHo", "st: x\r\nX-A:", " 1\r\n", "\r\n"});
  EXPECT_TRUE(conn->ReadAnswer(5s).ends_with("\r\n\r\nGET /a 0 whole"));
  in_pieces({RequestHead("POST", "/b", "Content-Length: 300000\r\n").substr(0, 20),
             RequestHead("POST", "/b", "Content-Length: 300000\r\n").substr(20) + big.substr(0, 1000),
             big.substr(1000, 70000), big.substr(71000)});
  EXPECT_TRUE(conn->ReadAnswer(5s).ends_with("\r\n\r\nPOST /b 300000 whole"));
  in_pieces({RequestHead("GET", "/c") + RequestHead("POST", "/d", "Content-Length: 4\r\n") + "ta", "il"});
  EXPECT_TRUE(conn->ReadAnswer(5s).ends_with("\r\n\r\nGET /c 0 whole"));
  EXPECT_TRUE(conn->ReadAnswer(5s).ends_with("\r\n\r\nPOST /d 4 whole"));
}

// An answer's bytes are those the library's own serializer writes for the
// same message: status line (an unknown status's reason too), fields in the
// order they were set, Content-Length and Connection as the request's
// version and the answer's status want them, no body for HEAD or 204; a
// flushed answer's head too, with its chunked body after it.
TEST(HttpServer, AnswersAreWrittenAsTheLibrarySerializesThem) {
  auto server = Server::Start({.host = "127.0.0.1"}, [](const Request& r, ResponseWriter& w) {
    const int status = std::stoi(r.path.substr(1));
    w.SetHeader("Content-Type", "text/plain");
    w.AddHeader("X-Twice", "1");
    w.AddHeader("X-Twice", "2");
    w.SetHeader("content-type", "application/json");
    w.SetStatus(status);
    if (r.query == "flush") w.Flush();
    w.Write("body of " + r.path);
  });
  ASSERT_TRUE(server.ok()) << server.status();
  struct Case {
    std::string method;
    int status;
    unsigned version;
    bool flushed = false;
  } cases[] = {{"GET", 200, 11},  {"GET", 404, 11},        {"GET", 299, 11},       {"GET", 204, 11},
               {"HEAD", 200, 11}, {"GET", 200, 10},        {"GET", 503, 10},       {"GET", 200, 11, true},
               {"GET", 299, 10, true}, {"HEAD", 201, 11, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + std::to_string(c.status) + " HTTP/1." + std::to_string(c.version % 10) +
                 (c.flushed ? " flushed" : ""));
    const std::string path = "/" + std::to_string(c.status);
    const std::string body = "body of " + path;
    http::response<http::string_body> expected(static_cast<http::status>(c.status), c.version);
    expected.set("Content-Type", "text/plain");
    expected.insert("X-Twice", "1");
    expected.insert("X-Twice", "2");
    expected.set("content-type", "application/json");
    if (c.flushed) {
      if (c.method != "HEAD") expected.chunked(true);
    } else if (c.status != 204) {
      expected.content_length(body.size());
      if (c.method != "HEAD") expected.body() = body;
    }
    // The request asks to close: the server need not be read by length.
    expected.keep_alive(false);
    std::ostringstream want;
    if (c.flushed) {
      want << expected.base();
      if (c.method != "HEAD") want << std::hex << body.size() << "\r\n" << body << "\r\n0\r\n\r\n";
    } else {
      want << expected;
    }

    auto conn = TestingClient::Connect((*server)->Port());
    ASSERT_NE(conn, nullptr);
    ASSERT_TRUE(conn->Send(c.method + " " + path + (c.flushed ? "?flush" : "") + " HTTP/1." +
                           std::to_string(c.version % 10) + "\r\nHost: x\r\nConnection: close\r\n\r\n"));
    const auto got = conn->ReadUntilClosed(5s);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, want.str());
  }
}

TEST(HttpServer, RefusesOversizedBodyBeforeReadingIt) {
  bool called = false;
  auto server = Server::Start({.host = "127.0.0.1", .max_body_bytes = 16},
                              [&](const Request&, ResponseWriter&) { called = true; });
  ASSERT_TRUE(server.ok());
  Client c((*server)->Port());
  auto res = c.Do(http::verb::post, "/", std::string(17, 'x'));
  EXPECT_EQ(res.result_int(), 413);
  EXPECT_FALSE(called);
}

TEST(HttpServer, StreamsChunksAndHandlesHeadAndPanics) {
  for (bool on_io_thread : {false, true}) {
  SCOPED_TRACE(on_io_thread);
  auto server = Server::Start({.host = "127.0.0.1", .start_handlers_on_io_thread = on_io_thread},
                              [](const Request& r, ResponseWriter& w) {
    if (r.path == "/stream") {
      w.SetStatus(201);
      w.Write("one,");
      w.Flush();
      w.Write("two");
      return;
    }
    if (r.path == "/throw") throw std::runtime_error("boom");
    w.Write("body");
  });
  ASSERT_TRUE(server.ok());
  {
    Client c((*server)->Port());
    auto res = c.Do(http::verb::get, "/stream");
    EXPECT_EQ(res.result_int(), 201);
    EXPECT_EQ(res.body(), "one,two");
    EXPECT_TRUE(res.chunked());
  }
  Client c((*server)->Port());
  auto res = c.Do(http::verb::head, "/x");
  EXPECT_EQ(res.result_int(), 200);
  EXPECT_EQ(res[http::field::content_length], "4");
  res = c.Do(http::verb::get, "/throw");
  EXPECT_EQ(res.result_int(), 500);
  }
}

// A chunked answer ends itself, trailers and all: the connection serves the
// next request, from a worker or from the I/O thread. HTTP/1.0 knows no
// chunks: there the answer ends with the connection.
TEST(HttpServer, ChunkedAnswersKeepTheConnection) {
  for (bool on_io_thread : {false, true}) {
    SCOPED_TRACE(on_io_thread);
    auto server = Server::Start({.host = "127.0.0.1", .start_handlers_on_io_thread = on_io_thread},
                                [](const Request& r, ResponseWriter& w) {
                                  w.SetHeader("Trailer", "X-T");
                                  w.Write("a");
                                  w.Flush();
                                  w.Write(r.path);
                                  w.AddTrailer("X-T", "t" + r.path);
                                });
    ASSERT_TRUE(server.ok());
    auto conn = TestingClient::Connect((*server)->Port());
    ASSERT_NE(conn, nullptr);
    size_t seen = 0;  // what the answers before took of all read
    for (std::string path : {"/1", "/2", "/3"}) {
      ASSERT_TRUE(conn->Send(RequestHead("GET", path, "TE: trailers\r\n")));
      const std::string end = "\r\n0\r\nX-T: t" + path + "\r\n\r\n";
      const std::string all = conn->ReadUntil(end, 5s);
      const std::string answer = all.substr(seen);
      seen = all.size();
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
      EXPECT_NE(answer.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << answer;
      EXPECT_EQ(answer.find("Connection"), std::string::npos) << answer;
      EXPECT_TRUE(answer.ends_with("1\r\na\r\n2\r\n" + path + end)) << answer;
    }
    auto old = TestingClient::Connect((*server)->Port());
    ASSERT_NE(old, nullptr);
    ASSERT_TRUE(old->Send("GET /old HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    const auto answer = old->ReadUntilClosed(5s);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->starts_with("HTTP/1.0 200 OK\r\n")) << *answer;
  }
}

TEST(HttpServer, BlockingHandlersDoNotStallOthers) {
  // Slow handlers hold their threads until the fast request has been answered,
  // with a thread kept per core or only one (the pool must grow past it).
  for (int kept : {0, 1}) {
  SCOPED_TRACE(kept);
  std::atomic<int> inside{0};
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  auto server = Server::Start({.host = "127.0.0.1", .io_threads = 1, .worker_threads = kept},
                              [&](const Request& r, ResponseWriter& w) {
    if (r.path == "/slow") {
      ++inside;
      std::unique_lock lock(mu);
      cv.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
    }
    w.Write("ok");
  });
  ASSERT_TRUE(server.ok());
  int port = (*server)->Port();
  std::vector<std::thread> slow;
  for (int i = 0; i < 4; ++i) slow.emplace_back([port] { Client(port).Do(http::verb::get, "/slow"); });
  while (inside.load() < 4) std::this_thread::yield();
  EXPECT_EQ(Client(port).Do(http::verb::get, "/fast").body(), "ok");
  {
    std::lock_guard lock(mu);
    EXPECT_FALSE(released);
    released = true;
  }
  cv.notify_all();
  for (auto& t : slow) t.join();
  }
}

// Text handed to WriteShared, spoilt when its holder lets it go: an answer
// sent from it after that would show the spoilt bytes.
struct SpoiltWhenLet {
  std::string text;
  ~SpoiltWhenLet() { std::fill(text.begin(), text.end(), '#'); }
};

// `text` as views of 1 KiB into a copy only `keep` holds.
std::vector<std::string_view> SharedPieces(const std::string& text, std::shared_ptr<const void>& keep) {
  auto held = std::make_shared<const SpoiltWhenLet>(SpoiltWhenLet{text});
  std::vector<std::string_view> pieces;
  for (size_t at = 0; at < text.size(); at += 1024) pieces.push_back(std::string_view(held->text).substr(at, 1024));
  keep = held;
  return pieces;
}

// Answers far larger than a socket buffer go out whole and in order to a
// reader that starts late, as one body or as a chunked stream, written at
// once or as shared pieces.
TEST(HttpServer, LargeAnswersReachASlowReaderWhole) {
  std::string big(6u << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7919 / 13) % 26);
  for (bool on_io_thread : {false, true}) {
  SCOPED_TRACE(on_io_thread);
  auto server = Server::Start({.host = "127.0.0.1", .start_handlers_on_io_thread = on_io_thread},
                              [&](const Request& r, ResponseWriter& w) {
    if (r.path.starts_with("/shared")) {
      if (r.path == "/shared-stream") w.Flush();
      std::shared_ptr<const void> keep;
      const auto pieces = SharedPieces(big, keep);
      w.WriteShared(pieces, std::move(keep));
      return;
    }
    if (r.path == "/stream") {
      w.Flush();
      for (size_t at = 0; at < big.size(); at += 1u << 20) w.Write(std::string_view(big).substr(at, 1u << 20));
      return;
    }
    w.Write(big);
  });
  ASSERT_TRUE(server.ok());
  for (std::string path : {"/whole", "/stream", "/whole", "/shared", "/shared-stream", "/shared"}) {
    SCOPED_TRACE(path);
    Client c((*server)->Port());
    http::request<http::empty_body> req(http::verb::get, path, 11);
    http::write(c.stream, req);
    std::this_thread::sleep_for(200ms);  // the server's writes fill the socket meanwhile
    http::response_parser<http::string_body> parser;
    parser.body_limit(64u << 20);
    http::read(c.stream, c.buffer, parser);
    EXPECT_EQ(parser.get().chunked(), path.ends_with("stream"));
    EXPECT_TRUE(parser.get().body() == big);
  }
  }
}

// Shared pieces join with what is written before and after them, in order;
// HEAD counts them without sending them; the writer lets them go once the
// answer is out.
TEST(HttpServer, SharedPiecesJoinWithWritesAroundThem) {
  const std::string text = std::string(3000, 'x') + "|end";
  std::weak_ptr<const void> last_keep;
  std::mutex mu;
  auto server = Server::Start({.host = "127.0.0.1"}, [&](const Request& r, ResponseWriter& w) {
    std::shared_ptr<const void> keep;
    const auto pieces = SharedPieces(text, keep);
    {
      std::lock_guard lock(mu);
      last_keep = keep;
    }
    if (r.path == "/before") w.Write("<");
    if (r.path == "/flushed") w.Flush();
    w.WriteShared(pieces, std::move(keep));
    if (r.path == "/after" || r.path == "/flushed") w.Write(">");
  });
  ASSERT_TRUE(server.ok()) << server.status();
  const struct {
    http::verb verb;
    std::string path;
    std::string body;
  } cases[] = {
      {http::verb::get, "/only", text},
      {http::verb::get, "/before", "<" + text},
      {http::verb::get, "/after", text + ">"},
      {http::verb::get, "/flushed", text + ">"},
      {http::verb::head, "/only", ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.path);
    Client fresh((*server)->Port());
    auto res = fresh.Do(tc.verb, tc.path);
    EXPECT_EQ(res.result_int(), 200);
    EXPECT_EQ(res.body(), tc.body);
    if (tc.path != "/flushed") {
      const size_t length = tc.verb == http::verb::head ? text.size() : tc.body.size();
      EXPECT_EQ(res[http::field::content_length], std::to_string(length));
    }
    // Let go at the latest when the handler's call ends, soon after.
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard lock(mu);
        if (last_keep.expired()) break;
      }
      std::this_thread::sleep_for(10ms);
    }
    std::lock_guard lock(mu);
    EXPECT_TRUE(last_keep.expired());
  }
}

// Readers that never read hold at most the bound of waiting answer bytes:
// past it the connections whose answers moved least recently are closed,
// and a reader that reads still gets its whole answer.
TEST(HttpServer, AnswersWaitingForReadersThatNeverReadAreBounded) {
  const std::string big(16u << 20, 'n');
  for (bool on_io_thread : {false, true}) {
    SCOPED_TRACE(on_io_thread);
    auto server = Server::Start(
        {.host = "127.0.0.1", .start_handlers_on_io_thread = on_io_thread, .max_waiting_answer_bytes = 16u << 20},
        [&](const Request&, ResponseWriter& w) { w.Write(big); });
    ASSERT_TRUE(server.ok());
    std::vector<std::unique_ptr<TestingClient>> idle;
    for (int i = 0; i < 4; ++i) {
      idle.push_back(TestingClient::Connect((*server)->Port()));
      ASSERT_TRUE(idle.back()->Send(RequestHead("GET", "/")));
      std::this_thread::sleep_for(100ms);  // each answer waits before the next comes
    }
    auto reader = TestingClient::Connect((*server)->Port());
    ASSERT_TRUE(reader->Send(RequestHead("GET", "/")));
    const std::string answer = reader->ReadAnswer(10s);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer.substr(0, 100);
    EXPECT_TRUE(answer.ends_with("\r\n\r\n" + big));
    int closed = 0;
    for (auto& c : idle) {
      const auto rest = c->ReadUntilClosed(2s);
      if (rest && rest->size() < big.size()) ++closed;
    }
    // A socket takes a few MiB at most: no two answers fit the bound.
    EXPECT_GE(closed, 3);
  }
}

// Started on the I/O thread, answers that never wait go out from there, in
// order on a kept-alive connection and pipelined; a handler that waits hands
// off first and never waits on the I/O thread, so it stalls no other
// request. A worker goes on with what the handler found, without starting
// it again.
TEST(HttpServer, HandlersStartedOnTheIoThreadHandOffThoseThatWait) {
  std::mutex mu;
  std::set<std::thread::id> started_on;  // where handlers that do not wait ran, and where the others handed off
  std::set<std::thread::id> waited_on;
  std::map<std::string, int> starts;  // by path
  std::promise<void> fast_answered;
  std::shared_future<void> fast_seen = fast_answered.get_future().share();
  const auto answer = [&](const Request& r, ResponseWriter& w, const std::string& found) {
    if (r.path == "/wait/block") fast_seen.wait_for(20s);
    w.SetHeader("X-Path", found);
    w.Write(r.method + " " + r.path + " " + r.body);
  };
  auto server = Server::Start(
      {.host = "127.0.0.1", .io_threads = 1, .start_handlers_on_io_thread = true}, [&](const Request& r, ResponseWriter& w) {
        const bool waits = r.path.starts_with("/wait");
        {
          std::lock_guard lock(mu);
          started_on.insert(std::this_thread::get_id());
          ++starts[r.path];
        }
        if (!waits) return answer(r, w, r.path);
        w.HandOff([&, found = r.path](ResponseWriter& on_worker) {
          {
            std::lock_guard lock(mu);
            waited_on.insert(std::this_thread::get_id());
          }
          answer(r, on_worker, found);
        });
      });
  ASSERT_TRUE(server.ok());
  const int port = (*server)->Port();

  std::string blocked_answer;
  std::thread blocked([&] { blocked_answer = Client(port).Do(http::verb::get, "/wait/block").body(); });
  for (bool inside = false; !inside; std::this_thread::yield()) {
    std::lock_guard lock(mu);
    inside = !waited_on.empty();
  }
  auto pipelined = TestingClient::Connect(port);
  ASSERT_NE(pipelined, nullptr);
  ASSERT_TRUE(pipelined->Send(RequestHead("GET", "/cache/1") + RequestHead("POST", "/cache/2", "Content-Length: 5\r\n") +
                              "hello" + RequestHead("GET", "/wait/3") + RequestHead("HEAD", "/cache/4")));
  const std::vector<std::string> bodies = {"GET /cache/1 ", "POST /cache/2 hello", "GET /wait/3 "};
  for (const std::string& body : bodies) {
    const std::string answer = pipelined->ReadAnswer(10s);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\n" + body)) << answer;
  }
  const std::string head = pipelined->ReadUntil("\r\n\r\n", 10s);
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
  EXPECT_NE(head.find("Content-Length: 14\r\n"), std::string::npos) << head;
  fast_answered.set_value();
  blocked.join();
  EXPECT_EQ(blocked_answer, "GET /wait/block ");

  // Many connections at once, each answer once and right.
  std::vector<std::thread> clients;
  std::vector<std::vector<std::string>> wrong(8);
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&, t] {
      Client c(port);
      for (int i = 0; i < 40; ++i) {
        const std::string path = (i % 2 ? "/wait/" : "/cache/") + std::to_string(t) + "-" + std::to_string(i);
        const std::string body = "b" + std::to_string(i);
        auto res = c.Do(http::verb::post, path, body);
        if (res.result_int() != 200 || res["X-Path"] != path || res.body() != "POST " + path + " " + body) {
          wrong[t].push_back(path + " -> " + std::to_string(res.result_int()) + " " + res.body());
        }
      }
    });
  }
  for (auto& c : clients) c.join();
  for (const auto& w : wrong) EXPECT_TRUE(w.empty()) << w.front();
  std::lock_guard lock(mu);
  for (std::thread::id id : waited_on) EXPECT_FALSE(started_on.contains(id)) << id << " of " << started_on.size();
  EXPECT_EQ(started_on.size(), 1u);
  for (const auto& [path, n] : starts) EXPECT_EQ(n, 1) << path;
}

TEST(HttpServer, ShutdownEndsAWriteToAClientThatDoesNotRead) {
  std::atomic<bool> inside{false};
  std::atomic<bool> write_failed{false};
  auto server = Server::Start({.host = "127.0.0.1"}, [&](const Request&, ResponseWriter& w) {
    inside = true;
    w.Flush();
    const std::string part(1u << 20, 'x');
    for (int i = 0; i < 1024; ++i) {
      if (!w.Write(part)) {
        write_failed = true;
        return;
      }
    }
  });
  ASSERT_TRUE(server.ok());
  auto idle = TestingClient::Connect((*server)->Port());
  ASSERT_TRUE(idle->Send(RequestHead("GET", "/")));
  while (!inside.load()) std::this_thread::yield();
  (*server)->Shutdown();
  EXPECT_TRUE(write_failed.load());
}

TEST(HttpServer, OversizedHeadersGet431AndTheServerGoesOn) {
  std::atomic<size_t> seen_value{0};
  auto server = Server::Start({.host = "127.0.0.1"}, [&](const Request& r, ResponseWriter& w) {
    seen_value = r.HeaderValue("X-Big").size();
    w.Write("ok");
  });
  ASSERT_TRUE(server.ok());
  const int port = (*server)->Port();
  std::string many_fields;
  for (int i = 0; i < 20; ++i) many_fields += "X-F" + std::to_string(i) + ": " + std::string(60000, 'f') + "\r\n";
  struct Case {
    std::string name;
    std::string request;
  } cases[] = {
      {"value the parser cannot store", RequestHead("GET", "/", "X-Big: " + std::string(65534, 'v') + "\r\n")},
      {"name the parser cannot store", RequestHead("GET", "/", std::string(70000, 'n') + ": v\r\n")},
      {"one field of 1 MiB", RequestHead("GET", "/", "X-Big: " + std::string(1 << 20, 'v') + "\r\n")},
      {"request line over the header limit", RequestHead("GET", "/" + std::string((1 << 20) + 10, 'p'))},
      {"many fields over the header limit", RequestHead("GET", "/", many_fields)},
  };
  for (const Case& c : cases) {
    auto conn = TestingClient::Connect(port);
    ASSERT_NE(conn, nullptr) << c.name;
    conn->Send(c.request);
    auto answer = conn->ReadUntilClosed(10s);
    ASSERT_TRUE(answer.has_value()) << c.name;
    EXPECT_TRUE(answer->starts_with("HTTP/1.1 431 ")) << c.name << ": " << answer->substr(0, 200);
    EXPECT_TRUE(answer->ends_with("431 Request Header Fields Too Large")) << c.name;
    EXPECT_EQ(seen_value.load(), 0u) << c.name;
  }
  // One byte below what the parser can store still reaches the handler whole.
  auto conn = TestingClient::Connect(port);
  ASSERT_NE(conn, nullptr);
  conn->Send(RequestHead("GET", "/", "X-Big: " + std::string(65533, 'v') + "\r\n"));
  EXPECT_TRUE(conn->ReadAnswer(10s).starts_with("HTTP/1.1 200 "));
  EXPECT_EQ(seen_value.load(), 65533u);
}

TEST(HttpServer, AFailureWhileAnsweringDropsOnlyThatConnection) {
  auto server = Server::Start({.host = "127.0.0.1"}, [](const Request& r, ResponseWriter& w) {
    // No status line can carry this code: the answer fails after the handler.
    if (r.path == "/bad-status") w.SetStatus(1000);
    w.Write("ok");
  });
  ASSERT_TRUE(server.ok());
  auto conn = TestingClient::Connect((*server)->Port());
  ASSERT_NE(conn, nullptr);
  conn->Send(RequestHead("GET", "/bad-status"));
  auto answer = conn->ReadUntilClosed(10s);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, "");
  EXPECT_EQ(Client((*server)->Port()).Do(http::verb::get, "/").body(), "ok");
}

TEST(HttpServer, ReadTimeoutsCutSlowHeadersAndBodies) {
  std::atomic<int> served{0};
  auto server = Server::Start({.host = "127.0.0.1",
                               .read_header_timeout = 300ms,
                               .read_body_timeout = 300ms,
                               .idle_timeout = 10s},
                              [&](const Request&, ResponseWriter& w) {
                                ++served;
                                w.Write("ok");
                              });
  ASSERT_TRUE(server.ok());
  const int port = (*server)->Port();
  // Each dribble would take 10 s; the limits are 300 ms.
  const std::string slow_header = RequestHead("GET", "/", "X-Slow: " + std::string(200, 's') + "\r\n");
  {
    auto conn = TestingClient::Connect(port);
    ASSERT_NE(conn, nullptr);
    EXPECT_TRUE(conn->DribbleUntilClosed(slow_header, 50ms)) << "first request's headers";
  }
  {
    auto conn = TestingClient::Connect(port);
    ASSERT_NE(conn, nullptr);
    conn->Send(RequestHead("POST", "/", "Content-Length: 200\r\n"));
    EXPECT_TRUE(conn->DribbleUntilClosed(std::string(200, 'b'), 50ms)) << "body";
  }
  EXPECT_EQ(served.load(), 0);
  {
    // A kept-alive connection may idle longer than the header limit, but the
    // headers of its next request have the same limit as the first's.
    auto conn = TestingClient::Connect(port);
    ASSERT_NE(conn, nullptr);
    conn->Send(RequestHead("GET", "/"));
    EXPECT_TRUE(conn->ReadAnswer(5s).starts_with("HTTP/1.1 200 "));
    std::this_thread::sleep_for(600ms);
    conn->Send(RequestHead("GET", "/"));
    EXPECT_TRUE(conn->ReadAnswer(5s).starts_with("HTTP/1.1 200 "));
    EXPECT_TRUE(conn->DribbleUntilClosed(slow_header, 50ms)) << "later request's headers";
  }
  EXPECT_EQ(served.load(), 2);
}

// A worker that answered starts the wait for the next request itself: the
// requests that follow, one at a time or two in one write, are all served,
// and the idle limit it set still closes the connection.
TEST(HttpServer, AWorkerWaitsForTheNextRequestUnderTheConnectionsLimits) {
  std::atomic<int> served{0};
  auto server = Server::Start({.host = "127.0.0.1", .idle_timeout = 300ms}, [&](const Request& r, ResponseWriter& w) {
    ++served;
    w.Write(r.path);
  });
  ASSERT_TRUE(server.ok());
  auto conn = TestingClient::Connect((*server)->Port());
  ASSERT_NE(conn, nullptr);
  for (int i = 0; i < 50; ++i) {
    const std::string path = "/" + std::to_string(i);
    ASSERT_TRUE(conn->Send(RequestHead("GET", path)));
    ASSERT_TRUE(conn->ReadAnswer(5s).ends_with("\r\n\r\n" + path)) << i;
  }
  ASSERT_TRUE(conn->Send(RequestHead("GET", "/a") + RequestHead("GET", "/b")));
  EXPECT_TRUE(conn->ReadAnswer(5s).ends_with("/a"));
  EXPECT_TRUE(conn->ReadAnswer(5s).ends_with("/b"));
  EXPECT_EQ(served.load(), 52);
  EXPECT_TRUE(conn->ReadUntilClosed(5s).has_value()) << "the idle connection stays open";
}

TEST(HttpServer, ABusyPoolRefusesAtOnceButProbesAreServed) {
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  std::atomic<int> inside{0};
  auto server = Server::Start({.host = "127.0.0.1", .max_workers = 2, .max_queued = 1},
                              [&](const Request& r, ResponseWriter& w) {
                                if (r.path != "/healthz") {
                                  ++inside;
                                  std::unique_lock lock(mu);
                                  cv.wait_for(lock, 20s, [&] { return released; });
                                }
                                w.Write("ok");
                              });
  ASSERT_TRUE(server.ok());
  const int port = (*server)->Port();
  std::vector<std::unique_ptr<TestingClient>> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(TestingClient::Connect(port));
    held.back()->Send(RequestHead("GET", "/slow"));
  }
  while (inside.load() < 2) std::this_thread::yield();
  // The next request may still find room in the queue; the one after cannot.
  std::string refused;
  for (int i = 0; i < 2 && refused.empty(); ++i) {
    held.push_back(TestingClient::Connect(port));
    held.back()->Send(RequestHead("GET", "/more"));
    refused = held.back()->ReadAnswer(1s);
  }
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 503 ")) << refused;
  EXPECT_TRUE(refused.ends_with("503 Service Unavailable")) << refused;
  auto probe = TestingClient::Connect(port);
  probe->Send(RequestHead("GET", "/healthz"));
  EXPECT_TRUE(probe->ReadAnswer(5s).ends_with("\r\n\r\nok"));
  {
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  // What was queued is served once a worker is free.
  EXPECT_TRUE(held[2]->ReadAnswer(5s).starts_with("HTTP/1.1 200 "));
}

TEST(HttpServer, ReportsBindFailureWithAddress) {
  auto first = Server::Start({.host = "127.0.0.1"}, [](const Request&, ResponseWriter&) {});
  ASSERT_TRUE(first.ok());
  auto second = Server::Start({.host = "127.0.0.1", .port = (*first)->Port()}, [](const Request&, ResponseWriter&) {});
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.status().message().find("127.0.0.1:"), std::string::npos) << second.status();
}

TEST(HttpServer, AbortBreaksAStreamAndPeerClosedSeesAClientLeave) {
  std::atomic<bool> saw_close{false};
  auto server = Server::Start({.host = "127.0.0.1"}, [&](const Request& r, ResponseWriter& w) {
    w.Write("part");
    w.Flush();
    if (r.path == "/abort") {
      w.Abort();
      return;
    }
    for (int i = 0; i < 500 && !w.PeerClosed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    saw_close = w.PeerClosed();
  });
  ASSERT_TRUE(server.ok());
  {
    Client c((*server)->Port());
    http::request<http::empty_body> req(http::verb::get, "/abort", 11);
    http::write(c.stream, req);
    http::response_parser<http::string_body> parser;
    beast::error_code ec;
    http::read(c.stream, c.buffer, parser, ec);
    EXPECT_TRUE(ec) << "the chunked body must not end cleanly";
  }
  {
    Client c((*server)->Port());
    http::request<http::empty_body> req(http::verb::get, "/wait", 11);
    http::write(c.stream, req);
    http::response_parser<http::string_body> parser;
    http::read_header(c.stream, c.buffer, parser);
  }  // the client goes away
  for (int i = 0; i < 300 && !saw_close; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(saw_close.load());
}

TEST(HttpServer, ShutdownWaitsForRunningHandlers) {
  std::atomic<bool> inside{false}, finished{false};
  auto server = Server::Start({.host = "127.0.0.1"}, [&](const Request&, ResponseWriter& w) {
    inside = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    w.Write("late");
    finished = true;
  });
  ASSERT_TRUE(server.ok());
  int port = (*server)->Port();
  std::thread client([port] {
    try {
      Client(port).Do(http::verb::get, "/");
    } catch (...) {
    }
  });
  while (!inside.load()) std::this_thread::yield();
  (*server)->Shutdown();
  EXPECT_TRUE(finished.load());
  server->reset();
  client.join();
}

TEST(WorkerPool, TaskQueuedRightAfterALongOneGetsItsOwnThread) {
  WorkerPool pool({.threads = 8, .max_threads = 8, .max_queued = 8});
  std::promise<void> warmed;
  pool.Submit([&] { warmed.set_value(); });
  warmed.get_future().wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the thread is idle again
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> quick;
  // Back to back: the idle thread is woken for the first and has not taken it yet.
  pool.Submit([released] { released.wait(); });
  pool.Submit([&] { quick.set_value(); });
  EXPECT_EQ(quick.get_future().wait_for(std::chrono::seconds(2)), std::future_status::ready);
  release.set_value();
}

TEST(WorkerPool, RefusesWorkOnlyWhenEveryThreadIsBusyAndTheQueueFull) {
  WorkerPool pool({.threads = 1, .max_threads = 1, .max_queued = 1});
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> started;
  EXPECT_TRUE(pool.Submit([&, released] {
    started.set_value();
    released.wait();
  }));
  started.get_future().wait();
  std::atomic<bool> queued_ran{false};
  EXPECT_TRUE(pool.Submit([&] { queued_ran = true; }));
  EXPECT_FALSE(pool.Submit([] {}));
  release.set_value();
  pool.WaitIdle();
  EXPECT_TRUE(queued_ran.load());
  EXPECT_TRUE(pool.Submit([] {}));
}

// Tasks blocked past the delay get threads added for what waits behind them;
// the added threads leave once idle.
TEST(WorkerPool, ABlockedPoolStillServesAndShrinksBack) {
  WorkerPool pool({.threads = 1, .max_threads = 3, .max_queued = 4, .grow_after = 10ms, .retire_after = 100ms});
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> blocked{0};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(pool.Submit([&, released] {
      ++blocked;
      released.wait();
    }));
  }
  std::promise<void> quick;
  ASSERT_TRUE(pool.Submit([&] { quick.set_value(); }));
  EXPECT_EQ(quick.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(blocked.load(), 2);
  EXPECT_EQ(pool.Threads(), 3);
  // At the limit, with every thread blocked, work waits in the queue and
  // what passes it is refused.
  std::promise<void> more;
  auto more_ran = more.get_future();
  ASSERT_TRUE(pool.Submit([&, released] {
    ++blocked;
    released.wait();
  }));
  // The idle thread takes it before the queue is counted.
  for (int i = 0; i < 10000 && blocked.load() < 3; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(blocked.load(), 3);
  ASSERT_TRUE(pool.Submit([&] { more.set_value(); }));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(pool.Submit([] {}));
  EXPECT_FALSE(pool.Submit([] {}));
  EXPECT_EQ(pool.Threads(), 3);
  release.set_value();
  EXPECT_EQ(more_ran.wait_for(10s), std::future_status::ready);
  pool.WaitIdle();
  for (int i = 0; i < 500 && pool.Threads() > 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.Threads(), 1);
  EXPECT_TRUE(pool.Submit([] {}));
  pool.WaitIdle();
}

// A flood of short tasks from many threads is served by the threads kept,
// however many wait at once.
TEST(WorkerPool, ShortTasksKeepToTheThreadsKept) {
  WorkerPool pool({.threads = 2, .max_threads = 64, .max_queued = 100000, .grow_after = 30s});
  std::atomic<int> ran{0};
  std::vector<std::thread> submitters;
  for (int t = 0; t < 8; ++t) {
    submitters.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) EXPECT_TRUE(pool.Submit([&] { ++ran; }));
    });
  }
  for (auto& t : submitters) t.join();
  pool.WaitIdle();
  EXPECT_EQ(ran.load(), 16000);
  EXPECT_EQ(pool.Threads(), 2);
}

// With keep_idle_for set, the kept threads leave too once idle that long,
// and later work starts them again.
TEST(WorkerPool, KeptThreadsLeaveAfterTheirIdleTime) {
  WorkerPool pool({.threads = 2, .max_threads = 2, .max_queued = 4, .keep_idle_for = 100ms});
  std::atomic<int> inside{0};
  std::promise<void> release;
  auto released = release.get_future().share();
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(pool.Submit([&, released] {
      ++inside;
      released.wait();
    }));
  }
  for (int i = 0; i < 10000 && inside.load() < 2; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(pool.Threads(), 2);
  release.set_value();
  pool.WaitIdle();
  for (int i = 0; i < 500 && pool.Threads() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.Threads(), 0);
  std::promise<void> ran;
  ASSERT_TRUE(pool.Submit([&] { ran.set_value(); }));
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
}

// A task that waits behind a blocked one gets a thread of its own, from the
// thread that grows the pool; that thread leaves with the last worker, and
// the next such task starts another.
TEST(WorkerPool, TheGrowerLeavesWithTheLastWorkerAndComesBackWhenNeeded) {
  WorkerPool pool({.threads = 1, .max_threads = 2, .max_queued = 4, .grow_after = 10ms, .retire_after = 50ms,
                   .keep_idle_for = 50ms});
  for (int round = 0; round < 2; ++round) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> started;
    ASSERT_TRUE(pool.Submit([&started, released] {
      started.set_value();
      released.wait();
    }));
    started.get_future().wait();
    std::promise<void> behind;
    ASSERT_TRUE(pool.Submit([&] { behind.set_value(); }));
    EXPECT_EQ(behind.get_future().wait_for(10s), std::future_status::ready) << "round " << round;
    release.set_value();
    pool.WaitIdle();
    for (int i = 0; i < 1000 && pool.Threads() > 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(pool.Threads(), 0) << "round " << round;
  }
}

TEST(HttpServer, JoinHostPortBracketsIpv6) {
  EXPECT_EQ(JoinHostPort("::1", 6060), "[::1]:6060");
  EXPECT_EQ(JoinHostPort("", 6060), ":6060");
  EXPECT_EQ(JoinHostPort("127.0.0.1", 80), "127.0.0.1:80");
}

}  // namespace
}  // namespace vorn::utils::httpserver
