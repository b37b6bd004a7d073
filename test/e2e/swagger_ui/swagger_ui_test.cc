// The Swagger UI as a user meets it, in headless Chromium driven through
// chromedriver: authorize with the sandbox's token, try one call, read the
// status and the body off the page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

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

    const std::string operation = "#operations-Workspaces-Workspaces_ListVisitorClusters ";
    ASSERT_TRUE(browser.Click(browser.Find(operation + ".opblock-summary-control")));
    const std::string try_out = browser.Find(operation + "button.try-out__btn");
    ASSERT_FALSE(try_out.empty()) << "the operation did not open";
    ASSERT_TRUE(browser.Click(try_out));
    ASSERT_TRUE(browser.Click(browser.Find(operation + "button.execute")));
    const std::string status = browser.Find(operation + ".live-responses-table .response .response-col_status", 60s);
    ASSERT_FALSE(status.empty()) << "no answer came to the page";
    EXPECT_EQ(browser.Text(status), "200");
    const std::string body = browser.Find(operation + ".live-responses-table .response-col_description pre");
    ASSERT_FALSE(body.empty());
    const std::string text = browser.Text(body);
    const Json answer = Json::parse(text, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << text;
    EXPECT_NE(answer.dump().find("\"edge-1\""), std::string::npos) << text;
  }
  run.Interrupt();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vorn::e2e
