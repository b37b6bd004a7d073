// The Swagger UI as a user meets it, in headless Chromium driven through
// chromedriver: authorize with the sandbox's token, try one call, read the
// status and the body off the page; switch to another document and reload,
// the token kept; download the certificate archive.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "test/e2e/sandbox/sandbox_run.h"
#include "test/support/subprocess.h"

namespace vorn::e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr char kChromium[] = "/usr/bin/chromium";
constexpr char kChromedriver[] = "/usr/bin/chromedriver";
constexpr char kElementKey[] = "element-6066-11e4-a52e-4f735466cecf";

// One browser session over the WebDriver protocol.
class Browser {
 public:
  explicit Browser(const fs::path& profile) {
    const int port = testsupport::FreePort();
    driver_ = std::make_unique<testsupport::Subprocess>(
        std::vector<std::string>{kChromedriver, "--port=" + std::to_string(port), "--allowed-ips=127.0.0.1"});
    if (!driver_->WaitFor("started successfully", 20s)) {
      error_ = "chromedriver did not start: " + driver_->Stdout() + driver_->Stderr();
      return;
    }
    url_ = "http://127.0.0.1:" + std::to_string(port);
    const Json caps = {{"capabilities",
                        {{"alwaysMatch",
                          {{"browserName", "chrome"},
                           {"goog:chromeOptions",
                            {{"binary", kChromium},
                             {"args", {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                                       "--user-data-dir=" + profile.string()}}}}}}}}};
    const Json got = Call("POST", "/session", caps);
    if (!got.contains("sessionId")) {
      error_ = "chromium did not start: " + got.dump();
      return;
    }
    session_ = "/session/" + got["sessionId"].get<std::string>();
  }
  ~Browser() {
    if (!session_.empty()) Call("DELETE", session_, nullptr);
  }

  // Empty when the browser runs; else why not.
  const std::string& Error() const { return error_; }

  void Open(const std::string& url) { Call("POST", session_ + "/url", {{"url", url}}); }
  // The first element `css` selects, waiting for it to appear; empty if none came.
  std::string Find(const std::string& css, std::chrono::seconds timeout = 20s) {
    for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(200ms)) {
      const Json got = Call("POST", session_ + "/element", {{"using", "css selector"}, {"value", css}});
      if (got.is_object() && got.contains(kElementKey)) return got[kElementKey].get<std::string>();
    }
    return "";
  }
  // Clicks once the element takes clicks (a page still drawing may refuse); false if it never did.
  bool Click(const std::string& element, std::chrono::seconds timeout = 20s) {
    for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(200ms)) {
      if (Call("POST", session_ + "/element/" + element + "/click", Json::object()).is_null()) return true;
    }
    return false;
  }
  void Type(const std::string& element, const std::string& text) {
    Call("POST", session_ + "/element/" + element + "/value", {{"text", text}});
  }
  void Fill(const std::string& element, const std::string& text) {
    Call("POST", session_ + "/element/" + element + "/clear", Json::object());
    Type(element, text);
  }
  std::string Text(const std::string& element) {
    const Json got = Call("GET", session_ + "/element/" + element + "/text", nullptr);
    return got.is_string() ? got.get<std::string>() : "";
  }

 private:
  // The answer's "value".
  Json Call(const std::string& method, const std::string& path, const Json& body) {
    const HttpAnswer got = HttpCall(method, url_ + path, body.is_null() ? "" : body.dump());
    const Json answer = Json::parse(got.body, nullptr, false);
    return answer.is_object() ? answer.value("value", Json()) : Json();
  }

  std::unique_ptr<testsupport::Subprocess> driver_;
  std::string url_, session_, error_;
};

TEST(SwaggerUITest, AuthorizedTryItOutAnswersFromTheAPI) {
  // A machine without the browser fails here: the UI is untested, not passed.
  ASSERT_TRUE(fs::exists(kChromium) && fs::exists(kChromedriver))
      << "headless Chromium is needed (" << kChromium << ", " << kChromedriver
      << "); scripts/install-deps.sh installs chromium and chromium-driver";
  const fs::path dir = fs::temp_directory_path() / ("vorn-swagger-ui-e2e-" + std::to_string(::getpid()));
  SandboxRun run((dir / "run").string());
  ASSERT_TRUE(run.Ready()) << run.Output();
  ASSERT_EQ(run.Env("REST_READY"), "true") << run.Output();
  const std::string token = run.Env("ADMIN_TOKEN");
  ASSERT_FALSE(token.empty()) << run.Output();

  // A unit whose certificate archive the second document downloads.
  HttpAnswer unit = HttpCall("POST", run.Env("REST_URL") + "/apis/core.vorn.io/v1beta1/edgeunits",
                             R"({"metadata":{"name":"ui-unit"},"spec":{"clusterRef":"edge-1","kubeedgeVersion":"v1.17.0"}})",
                             token);
  ASSERT_EQ(unit.status, 200) << unit.body;

  {
    Browser browser(dir / "profile");
    ASSERT_EQ(browser.Error(), "");
    // The first document, core/v1alpha1, is the one the page opens with.
    browser.Open(run.Env("REST_URL") + "/swagger/");
    // Generous waits: a loaded machine draws the page slowly.
    const std::string authorize = browser.Find("button.authorize", 60s);
    ASSERT_FALSE(authorize.empty()) << "the page shows no Authorize button";
    ASSERT_TRUE(browser.Click(authorize));
    const std::string value = browser.Find(".auth-container input");
    ASSERT_FALSE(value.empty()) << "the Authorize dialog asks for nothing";
    // The dialog tells what to enter, as written.
    EXPECT_NE(browser.Text(browser.Find(".auth-container .markdown")).find("Bearer <token>"), std::string::npos);
    browser.Type(value, "Bearer " + token);
    ASSERT_TRUE(browser.Click(browser.Find(".auth-btn-wrapper button.authorize")));
    ASSERT_TRUE(browser.Click(browser.Find(".auth-btn-wrapper button.btn-done")));

    // Opens the operation, fills its parameters, runs it; the answer's status.
    auto try_call = [&](const std::string& operation, const std::vector<std::pair<std::string, std::string>>& params) {
      if (!browser.Click(browser.Find(operation + ".opblock-summary-control", 60s))) return std::string("not shown");
      const std::string try_out = browser.Find(operation + "button.try-out__btn");
      if (try_out.empty() || !browser.Click(try_out)) return std::string("did not open");
      for (const auto& [name, value] : params) {
        browser.Fill(browser.Find(operation + "tr[data-param-name=\"" + name + "\"] input"), value);
      }
      if (!browser.Click(browser.Find(operation + "button.execute"))) return std::string("no execute");
      const std::string status = browser.Find(operation + ".live-responses-table .response .response-col_status", 60s);
      return status.empty() ? std::string("no answer came to the page") : browser.Text(status);
    };
    const std::string clusters = "#operations-Workspaces-Workspaces_ListVisitorClusters ";
    ASSERT_EQ(try_call(clusters, {}), "200");
    const std::string body = browser.Find(clusters + ".live-responses-table .response-col_description pre");
    ASSERT_FALSE(body.empty());
    const std::string text = browser.Text(body);
    const Json answer = Json::parse(text, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << text;
    EXPECT_NE(answer.dump().find("\"edge-1\""), std::string::npos) << text;

    // Another document keeps the token; its certificate archive is a file
    // to download, not text.
    ASSERT_TRUE(browser.Click(browser.Find(".topbar select option[value=\"./batch/v1alpha1/rpc.swagger.json\"]")));
    const std::string cert = "#operations-BatchNodes-BatchNodes_DownloadCert ";
    EXPECT_EQ(try_call(cert, {{"edgeunit", "ui-unit"}, {"name", "any"}}), "200");
    const std::string link = browser.Find(cert + ".live-responses-table .response-col_description a[download]");
    ASSERT_FALSE(link.empty()) << "the archive is offered for no download";
    EXPECT_EQ(browser.Text(link), "Download file");

    // So does a reload.
    browser.Open(run.Env("REST_URL") + "/swagger/");
    EXPECT_EQ(try_call(clusters, {}), "200");
  }
  run.Interrupt();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vorn::e2e
