// Admission reviews nested too deeply to read safely, posted to the real
// webhook over TLS: each gets a clean refusal and the server keeps serving.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "pkg/kubeclient/machinery/json.h"
#include "test/e2e/sandbox/sandbox_run.h"
#include "yaml-cpp/yaml.h"

namespace vorn::e2e {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// Reviews are put together as text, sent by PostTls on a new connection each time, and judged by
// the JSON that comes back. Status 0 stands for every failure to get an answer, which lets the
// test first poll until the webhook listens and later tell a lost server from a refusal. After
// each deep review an ordinary one must succeed, so damage done by one case shows before the next
// is sent.
struct Answer {
  int status = 0;  // 0: no answer
  std::string body;
};

// One POST over TLS to 127.0.0.1. The webhook's certificate is its own
// self-signed one; this client checks the answers, not the certificate.
Answer PostTls(int port, const std::string& target, const std::string& body) {
  // A refused connection, a failed handshake or a broken read all throw, and all end as status 0,
  // so callers need no handling of their own.
  try {
    asio::io_context io;
    asio::ssl::context ctx(asio::ssl::context::tls_client);
    ctx.set_verify_mode(asio::ssl::verify_none);
    beast::ssl_stream<beast::tcp_stream> stream(io, ctx);
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(30));
    beast::get_lowest_layer(stream).connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    stream.handshake(asio::ssl::stream_base::client);
    http::request<http::string_body> req{http::verb::post, target, 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::content_type, "application/json");
    req.body() = body;
    // Sets Content-Length from the body, so it has to come after the body is assigned.
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // 16 << 20 is 16 MiB; a longer answer makes the read throw and so counts as no answer.
    parser.body_limit(16 << 20);
    http::read(stream, buffer, parser);
    return {static_cast<int>(parser.get().result_int()), parser.get().body()};
  } catch (const std::exception&) {
    return {};
  }
}

// Both arguments are spliced in unescaped: uid must need no JSON escaping and spec must be a
// complete JSON value. The closing braces end the object, the request and the review, in that
// order.
std::string Review(const std::string& uid, const std::string& spec) {
  return R"({"apiVersion":"admission.k8s.io/v1","kind":"AdmissionReview","request":{"uid":")" + uid +
         R"(","kind":{"group":"core.vorn.io","version":"v1beta1","kind":"EdgeUnit"},"operation":"CREATE",)"
         R"("object":{"apiVersion":"core.vorn.io/v1beta1","kind":"EdgeUnit","metadata":{"name":"deep"},"spec":)" +
         spec + "}}}";
}

// Depth 3 gives "[[[]]]", so the text is twice the depth in bytes.
std::string DeepArrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Depth 2 gives {"":{"":1}}. Each level costs four characters to open and one to close, and the
// innermost 1 adds one more, which is the size reserved: 500,001 bytes for depth 100,000.
std::string DeepObjects(int depth) {
  std::string s;
  s.reserve(static_cast<size_t>(depth) * 5 + 1);
  for (int i = 0; i < depth; ++i) s += "{\"\":";
  return s + "1" + std::string(depth, '}');
}

class DeepReviewTest : public ::testing::Test {
 protected:
  fs::path dir_ = fs::temp_directory_path() / ("vorn-hardening-json-e2e-" + std::to_string(::getpid()));
  void TearDown() override { fs::remove_all(dir_); }
};

TEST_F(DeepReviewTest, WebhookRefusesDeepReviewsAndStaysUp) {
  SandboxRun run(dir_.string(), "--no-stewel");
  ASSERT_TRUE(run.Ready()) << run.Output();
  // The port comes from the configuration file in the sandbox's directory, so this waits for
  // Ready().
  const int port = YAML::LoadFile((dir_ / "portune.yaml").string())["modules"]["admission"]["port"].as<int>();
  const std::string path = "/admissions/edgeunits";

  // The webhook module starts once its certificates are in place.
  Answer first;
  // The pauses alone allow 150 times 200 ms, or 30 s. Any HTTP status ends the loop, even an
  // error, and the assertion after it then insists on 200.
  for (int i = 0; i < 150 && first.status == 0; ++i) {
    first = PostTls(port, path, Review("warm-up", "{}"));
    if (first.status == 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_EQ(first.status, 200) << run.Output();

  const struct {
    const char* name;
    std::string spec;
  } cases[] = {
      {"50,000 nested arrays", DeepArrays(50000)},
      {"100,000 nested objects", DeepObjects(100000)},
  };
  for (const auto& c : cases) {
    // Traces the short name, since the spec itself runs to hundreds of thousands of characters.
    SCOPED_TRACE(c.name);
    const Answer refused = PostTls(port, path, Review("deep", c.spec));
    // The refusal travels inside the review: HTTP still says 200, while "allowed" is false and the
    // 500 is the code in the response's own status.
    ASSERT_EQ(refused.status, 200) << run.Output();
    auto j = kubeclient::ParseJson(refused.body);
    ASSERT_TRUE(j.ok()) << refused.body;
    const auto& response = (*j)["response"];
    EXPECT_EQ(response["allowed"], false) << refused.body;
    EXPECT_EQ(response["status"]["code"], 500) << refused.body;
    EXPECT_NE(response["status"].value("message", "").find("JSON nested too deeply"), std::string::npos)
        << refused.body;

    // Still serving: an ordinary review is answered with its uid.
    const Answer after = PostTls(port, path, Review("after", "{}"));
    ASSERT_EQ(after.status, 200) << run.Output();
    auto a = kubeclient::ParseJson(after.body);
    ASSERT_TRUE(a.ok()) << after.body;
    EXPECT_EQ((*a)["response"]["uid"], "after") << after.body;
  }
  // The process that serves the webhook serves REST too.
  EXPECT_EQ(HttpCall("GET", run.Env("REST_URL") + "/apis/core.vorn.io/v1beta1/edgeunits", "", run.Env("ADMIN_TOKEN")).status,
            200);
}

}  // namespace
}  // namespace vorn::e2e
