/*
 * Drives the admission path end to end: a real API server, a TLS webhook on the loopback address
 * and a client that creates, updates and patches widgets. The fixture starts both servers and maps
 * the service to the webhook's port; each test then calls Configure to install the webhook
 * configuration and Answer to choose the reply. Serve records each review, and the tests compare
 * those records with what the client got back. The records and the current answer are shared with
 * the serving side under one mutex.
 */
#include "sandbox/kube/validating_admission.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "pkg/integration/kube/admission/server.h"
#include "pkg/integration/kube/admission/tls/certs.h"
#include "pkg/integration/kube/admission/tls/openssl_util.h"
#include "pkg/kubeclient/client/clientset.h"
#include "pkg/kubeclient/client/dynamic_client.h"
#include "pkg/kubeclient/machinery/merge_patch.h"
#include "pkg/kubeclient/machinery/status.h"
#include "sandbox/kube/api_server.h"

namespace vorn::sandbox::kube {
namespace {

namespace k = kubeclient;
using k::Json;
using namespace std::chrono_literals;

// Goes into the configuration and into the expected error texts, which quote the webhook's name.
constexpr char kHook[] = "widgets.test.vorn.io";

// A webhook over TLS with a certificate for "widget-hook.hooks.svc", made the
// way the product's webhook makes its own; it answers as `verdict` says and
// keeps every review it got.
class WebhookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = ApiServer::Start({});
    ASSERT_TRUE(s.ok()) << s.status();
    api_ = std::move(*s);
    // Widgets exist in two versions because the match policy cases send v1 to a webhook whose rule
    // lists only v1beta1.
    for (const char* version : {"v1beta1", "v1"}) {
      ResourceType widgets;
      widgets.group = "test.vorn.io";
      widgets.version = version;
      widgets.kind = "Widget";
      widgets.list_kind = "WidgetList";
      widgets.plural = "widgets";
      widgets.singular = "widget";
      widgets.namespaced = true;
      widgets.has_status = true;
      api_->RegisterEverywhere(widgets);
    }
    k::Config config;
    config.host = api_->URL();
    config.qps = -1;
    dyn_ = *k::DynamicClient::NewForConfig(config);
    integration::kube::admission::Server hook;
    hook.host = "127.0.0.1";
    hook.secret_tls = {"widget-hook-certs", "widget-hook", "hooks"};
    hook.client = *k::Clientset::NewForConfig(config);
    // Keeps the CA handed to this callback; Configure puts it in caBundle so that the API server
    // accepts the webhook's certificate.
    hook.init = [this](const k::Context&, const std::string& ca) {
      ca_ = ca;
      return absl::OkStatus();
    };
    auto listener = hook.Listen(k::Context::Background(), [this](const auto& req, auto& w) { Serve(req, w); });
    ASSERT_TRUE(listener.ok()) << listener.status();
    hook_ = std::move(*listener);
    // Has to follow Listen, which yields the port. The key matches the namespace and name in the
    // configuration's service, so its port 443 appears only in the URL.
    api_->MapService("hooks/widget-hook", absl::StrCat("127.0.0.1:", hook_->Port()));
  }

  void Serve(const utils::httpserver::Request& req, utils::httpserver::ResponseWriter& w) {
    Json review = Json::parse(req.body);
    Json response;
    {
      // The verdict runs with the lock held, so a slow one also holds up Reviews and Answer. In
      // return, Answer cannot replace a verdict while it is running.
      std::lock_guard lock(mu_);
      reviews_.push_back(review);
      paths_.push_back(req.target);
      response = verdict_(review["request"]);
    }
    // Echoes the request's uid unless the verdict supplied one, which is how a test can answer
    // with a wrong uid.
    if (!response.contains("uid")) response["uid"] = review["request"]["uid"];
    w.SetHeader("Content-Type", "application/json");
    w.Write(Json{{"apiVersion", "admission.k8s.io/v1"}, {"kind", "AdmissionReview"}, {"response", response}}.dump());
  }

  // The configuration: the webhook for widgets v1beta1, with `changes`
  // merged into it.
  void Configure(const Json& changes = Json::object()) {
    // The base that changes are merged into. Merge patch joins nested objects but replaces arrays:
    // a change of only the service name keeps namespace, path and port, while a change of "rules"
    // drops the rule given here. The two-second timeout is relied on by the expected URLs and by
    // the slow verdict.
    Json hook = {{"name", kHook},
                 {"clientConfig",
                  {{"service", {{"namespace", "hooks"}, {"name", "widget-hook"}, {"path", "/validate"}, {"port", 443}}},
                   {"caBundle", absl::Base64Escape(ca_)}}},
                 {"rules",
                  {{{"operations", {"CREATE", "UPDATE"}},
                    {"apiGroups", {"test.vorn.io"}},
                    {"apiVersions", {"v1beta1"}},
                    {"resources", {"widgets"}}}}},
                 {"failurePolicy", "Fail"},
                 {"sideEffects", "None"},
                 {"timeoutSeconds", 2},
                 {"admissionReviewVersions", {"v1"}}};
    Json configuration = {{"apiVersion", "admissionregistration.k8s.io/v1"},
                          {"kind", "ValidatingWebhookConfiguration"},
                          {"metadata", {{"name", "widgets"}}},
                          {"webhooks", {k::ApplyMergePatch(hook, changes)}}};
    // The configuration always has the same name, so the earlier one is deleted before the create.
    // The result is ignored because the first call in a test has nothing to delete.
    auto hooks = *dyn_->Resource({"admissionregistration.k8s.io", "v1", "validatingwebhookconfigurations"});
    (void)hooks.Delete({}, "widgets", {});
    // An ASSERT in a helper leaves only the helper; the test that called it goes on.
    ASSERT_TRUE(hooks.Create({}, configuration, {}).ok());
  }

  k::ResourceClient Widgets(const std::string& version = "v1beta1") {
    return *dyn_->Resource({"test.vorn.io", version, "widgets"}, "default");
  }
  static Json Widget(const std::string& name, const std::string& version = "v1beta1", Json labels = Json::object()) {
    return Json{{"apiVersion", "test.vorn.io/" + version},
                {"kind", "Widget"},
                {"metadata", {{"name", name}, {"labels", labels}}},
                {"spec", {{"size", "s"}}}};
  }
  // Returns a copy taken under the lock, so a test can go through the reviews while Serve is free
  // to add more.
  std::vector<Json> Reviews() {
    std::lock_guard lock(mu_);
    return reviews_;
  }
  void Answer(std::function<Json(const Json&)> verdict) {
    std::lock_guard lock(mu_);
    verdict_ = std::move(verdict);
  }
  // The CA of another webhook, which signed nothing this one serves.
  static std::string OtherCa() {
    // EXPECT is used because ASSERT needs a function that returns void; on failure the helper
    // returns an empty string instead.
    auto other = integration::kube::admission::tls::NewCertificateAuthorityDer();
    EXPECT_TRUE(other.ok());
    return other.ok() ? integration::kube::admission::tls::PemEncode("CERTIFICATE", other->cert_der) : "";
  }
  static k::Status StatusOf(const absl::Status& err) {
    // An error that carries no API status is reported here and becomes a default status, so the
    // caller's comparisons still run instead of reading an empty optional.
    auto s = k::ApiStatusOf(err);
    EXPECT_TRUE(s) << err;
    return s.value_or(k::Status{});
  }

  std::unique_ptr<ApiServer> api_;
  std::shared_ptr<k::DynamicClient> dyn_;
  std::unique_ptr<utils::httpserver::Server> hook_;
  std::string ca_;
  std::mutex mu_;
  std::vector<Json> reviews_;
  std::vector<std::string> paths_;
  // Allows everything until Answer replaces it, so a test interested only in which writes are
  // reviewed need not set a verdict.
  std::function<Json(const Json&)> verdict_ = [](const Json&) { return Json{{"allowed", true}}; };
};

TEST_F(WebhookTest, MatchingWritesAreReviewedAndARefusalEndsTheWrite) {
  Configure();
  auto w = Widgets();
  auto made = w.Create({}, Widget("a"), {});
  ASSERT_TRUE(made.ok()) << made.status();
  auto reviews = Reviews();
  ASSERT_EQ(reviews.size(), 1u);
  const Json& created = reviews[0]["request"];
  EXPECT_EQ(reviews[0]["apiVersion"], "admission.k8s.io/v1");
  EXPECT_EQ(created["operation"], "CREATE");
  EXPECT_EQ(created["kind"], Json({{"group", "test.vorn.io"}, {"version", "v1beta1"}, {"kind", "Widget"}}));
  EXPECT_EQ(created["resource"]["resource"], "widgets");
  EXPECT_EQ(created["namespace"], "default");
  EXPECT_EQ(created["name"], "a");
  // The object as it is stored, server-set fields included.
  EXPECT_EQ(created["object"]["metadata"]["uid"], (*made)["metadata"]["uid"]);
  EXPECT_TRUE(created["oldObject"].is_null());
  // The path comes from the service reference and the query from timeoutSeconds.
  EXPECT_EQ(paths_.at(0), "/validate?timeout=2s");

  // Update and patch are UPDATE with the stored object as the old one; the
  // status sub-resource, config maps and dry runs of other kinds are not
  // this webhook's.
  Json changed = *made;
  // The size goes from s to m to l, so each later review shows by its old and new value which
  // write it belongs to.
  changed["spec"]["size"] = "m";
  ASSERT_TRUE(w.Update({}, changed, {}).ok());
  ASSERT_TRUE(w.Patch({}, "a", k::kMergePatchType, R"({"spec":{"size":"l"}})", {}).ok());
  // The rule lists "widgets" without a sub-resource, so this write succeeds without a review.
  ASSERT_TRUE(w.Patch({}, "a", k::kMergePatchType, R"({"status":{"ready":true}})", {}, {"status"}).ok());
  auto cms = *dyn_->Resource({"", "v1", "configmaps"}, "default");
  ASSERT_TRUE(cms.Create({}, Json{{"apiVersion", "v1"}, {"kind", "ConfigMap"}, {"metadata", {{"name", "c"}}}}, {}).ok());
  reviews = Reviews();
  // One create, one update and one patch; the status patch and the config map added nothing.
  ASSERT_EQ(reviews.size(), 3u);
  EXPECT_EQ(reviews[1]["request"]["operation"], "UPDATE");
  EXPECT_EQ(reviews[1]["request"]["object"]["spec"]["size"], "m");
  EXPECT_EQ(reviews[1]["request"]["oldObject"]["spec"]["size"], "s");
  EXPECT_EQ(reviews[2]["request"]["object"]["spec"]["size"], "l");
  EXPECT_EQ(reviews[2]["request"]["oldObject"]["spec"]["size"], "m");

  // The refusal as the real server words it; the code is the webhook's, at
  // least 400; nothing is written.
  struct Case {
    Json status;
    int code;
    std::string message;
  };
  const std::string denied = absl::StrCat("admission webhook \"", kHook, "\" denied the request");
  // In turn: a code of 400 or more is kept, a lower one is raised to 400, the reason stands in for
  // a missing message, and an empty status gives the fixed wording.
  const Case cases[] = {
      {{{"code", 403}, {"message", "size is fixed"}}, 403, denied + ": size is fixed"},
      {{{"code", 200}, {"message", "not so"}}, 400, denied + ": not so"},
      {{{"reason", "Gone"}}, 400, denied + ": Gone"},
      {Json::object(), 400, denied + " without explanation"},
  };
  for (const Case& c : cases) {
    Answer([&](const Json&) { return Json{{"allowed", false}, {"status", c.status}}; });
    // The same name serves every round because a refused create stores nothing; if one did get
    // through, the lookup after the loop would find it.
    auto refused = w.Create({}, Widget("b"), {});
    ASSERT_FALSE(refused.ok()) << c.message;
    k::Status s = StatusOf(refused.status());
    EXPECT_EQ(s.code, c.code) << c.message;
    EXPECT_EQ(s.status, "Failure");
    EXPECT_EQ(s.message, c.message);
    // The patch covers the update path, where the stored widget must keep the size it had.
    auto moved = w.Patch({}, "a", k::kMergePatchType, R"({"spec":{"size":"xl"}})", {});
    ASSERT_FALSE(moved.ok()) << c.message;
    EXPECT_EQ(StatusOf(moved.status()).message, c.message);
  }
  EXPECT_TRUE(k::IsApiNotFound(w.Get({}, "b", {}).status()));
  EXPECT_EQ((*w.Get({}, "a", {}))["spec"]["size"], "l");
}

TEST_F(WebhookTest, AWebhookThatCannotBeCalledFailsTheWriteOnlyWhenItsPolicyIsFail) {
  // The URL is part of the expected text: the port and path come from Configure and the timeout
  // from its timeoutSeconds.
  const std::string post = "failed to call webhook: Post \"https://widget-hook.hooks.svc:443/validate?timeout=2s\": ";
  // With a webhook that would allow the write, a failure in these cases can come only from the
  // call itself.
  const std::function<Json(const Json&)> allow = [](const Json&) { return Json{{"allowed", true}}; };
  struct Case {
    const char* what;
    Json changes;
    std::function<Json(const Json&)> verdict;
    std::string reason;  // in the 500's message
  };
  // Each case breaks the exchange at another point: the answer's uid, the time limit, the address
  // lookup, the certificate check and the connection. The last two expect only the common prefix,
  // leaving the transport's own reason open. A null verdict means that the webhook is shut down.
  const Case cases[] = {
      {"another uid", Json::object(), [](const Json&) { return Json{{"uid", "other"}, {"allowed", true}}; },
       "received invalid webhook response: expected response.uid="},
      {"too slow", Json::object(),
       [](const Json&) {
         // Longer than the configured two seconds, so the client gives up before the answer is
         // written.
         std::this_thread::sleep_for(3s);
         return Json{{"allowed", true}};
       },
       post + "context deadline exceeded"},
      {"no endpoint", {{"clientConfig", {{"service", {{"name", "nobody"}}}}}}, allow,
       "failed to call webhook: Post \"https://nobody.hooks.svc:443/validate?timeout=2s\": no endpoints available for "
       "service \"nobody\""},
      {"another CA", {{"clientConfig", {{"caBundle", absl::Base64Escape(OtherCa())}}}}, allow, post},
      {"stopped", Json::object(), nullptr, post},  // last: the webhook stays down
  };
  // Each case needs its own name, since its second half does create the widget and a reused name
  // would collide.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.verdict) {
      Answer(c.verdict);
    } else {
      hook_->Shutdown();
    }
    Configure(c.changes);
    const std::string name = absl::StrCat("w", n++);
    auto failed = Widgets().Create({}, Widget(name), {});
    ASSERT_FALSE(failed.ok());
    k::Status s = StatusOf(failed.status());
    EXPECT_EQ(s.code, 500);
    EXPECT_EQ(s.reason, "InternalError");
    // Searching backwards from position 0 can only match at the start, so this checks the prefix.
    EXPECT_EQ(s.message.rfind(absl::StrCat("Internal error occurred: failed calling webhook \"", kHook, "\": "), 0), 0u)
        << s.message;
    EXPECT_NE(s.message.find(c.reason), std::string::npos) << s.message;
    EXPECT_TRUE(k::IsApiNotFound(Widgets().Get({}, name, {}).status()));

    // The same fault is tried again with only the policy changed, and the same name can now be
    // created.
    Json ignore = c.changes;
    ignore["failurePolicy"] = "Ignore";
    Configure(ignore);
    EXPECT_TRUE(Widgets().Create({}, Widget(name), {}).ok());
  }
}

TEST_F(WebhookTest, RulesSelectorsAndMatchPolicyChooseWhatIsReviewed) {
  struct Case {
    const char* what;
    Json changes;
    std::string version;  // the request's
    Json labels;
    bool reviewed;
  };
  const Case cases[] = {
      {"another version, equivalent", Json::object(), "v1", Json::object(), true},
      {"another version, exact", {{"matchPolicy", "Exact"}}, "v1", Json::object(), false},
      {"object selector matches", {{"objectSelector", {{"matchLabels", {{"hook", "on"}}}}}}, "v1beta1",
       {{"hook", "on"}}, true},
      {"object selector misses", {{"objectSelector", {{"matchLabels", {{"hook", "on"}}}}}}, "v1beta1", Json::object(),
       false},
      {"namespace by its name", {{"namespaceSelector", {{"matchLabels", {{"kubernetes.io/metadata.name", "default"}}}}}},
       "v1beta1", Json::object(), true},
      {"another namespace", {{"namespaceSelector", {{"matchLabels", {{"kubernetes.io/metadata.name", "kube-system"}}}}}},
       "v1beta1", Json::object(), false},
      {"updates only", {{"rules", {{{"operations", {"UPDATE"}}, {"apiGroups", {"*"}}, {"apiVersions", {"*"}},
                                    {"resources", {"*"}}}}}},
       "v1beta1", Json::object(), false},
      {"sub-resources only", {{"rules", {{{"operations", {"*"}}, {"apiGroups", {"*"}}, {"apiVersions", {"*"}},
                                          {"resources", {"*/status"}}}}}},
       "v1beta1", Json::object(), false},
      {"cluster-scoped only", {{"rules", {{{"operations", {"*"}}, {"apiGroups", {"*"}}, {"apiVersions", {"*"}},
                                           {"resources", {"*/*"}}, {"scope", "Cluster"}}}}},
       "v1beta1", Json::object(), false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Configure(c.changes);
    // Reviews pile up over the cases, so each one checks the growth: one more when the webhook
    // should be asked, none otherwise. The create succeeds either way.
    size_t before = Reviews().size();
    const std::string name = absl::StrCat("w", n++);
    ASSERT_TRUE(Widgets(c.version).Create({}, Widget(name, c.version, c.labels), {}).ok());
    auto reviews = Reviews();
    ASSERT_EQ(reviews.size(), before + (c.reviewed ? 1 : 0));
    if (!c.reviewed) continue;
    // The webhook gets the version its rule names; the request's is kept apart.
    const Json& req = reviews.back()["request"];
    EXPECT_EQ(req["kind"]["version"], "v1beta1");
    EXPECT_EQ(req["object"]["apiVersion"], "test.vorn.io/v1beta1");
    // In the equivalent case this is v1 while kind and object say v1beta1; in the other reviewed
    // cases all of them are v1beta1.
    EXPECT_EQ(req["requestKind"]["version"], c.version);
  }
}

}  // namespace
}  // namespace vorn::sandbox::kube
