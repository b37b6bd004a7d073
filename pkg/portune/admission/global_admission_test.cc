/*
 * Runs the admission server against a sandbox API server and sends it reviews over HTTPS, with
 * fakes for the cluster and EdgeUnit lookups. StartWebhook has to come before Post, since it
 * records the port and the CA that Post connects with. The tests cover the verdict on single
 * reviews, the configurations and certificate Secret written at the start, and a start that the
 * API server refuses.
 */
#include "pkg/portune/admission/global_admission.h"

#include <curl/curl.h>

#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/integration/kube/admission/base_handler.h"
#include "pkg/kubeclient/machinery/json.h"
#include "sandbox/kube/api_server.h"

namespace vorn::portune::admission {
namespace {

namespace kube = kubeclient;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Answers NotFound for a name outside `known`, which the handler turns into a 400. Setting
// `failure` makes each lookup return that error instead, known name or not, which leads to a 500
// for codes other than NotFound.
class FakeClusters : public handlers::ClusterLookup {
 public:
  std::set<std::string> known = {"alpha", "beta"};
  absl::Status failure;
  // Counts lookups, failed ones included, so a test can show that a review was decided without
  // one.
  int calls = 0;
  absl::Status GetCluster(const std::string& name) override {
    ++calls;
    if (!failure.ok()) return failure;
    return known.count(name) ? absl::OkStatus() : absl::NotFoundError("rpc error: code = NotFound desc = no " + name);
  }
};

// Maps a cluster to the one unit that refers to it. The name "twice" stands for a cluster with
// several units, which is an error rather than an owner; an unlisted cluster such as "alpha" has
// no owner and is free to take.
class FakeUnits : public handlers::EdgeUnitByCluster {
 public:
  std::map<std::string, std::string> by_cluster = {{"beta", "unit-b"}};
  absl::StatusOr<std::optional<std::string>> GetByCluster(const std::string& cluster) override {
    if (cluster == "twice") return absl::InternalError("the cluster twice can be referenced by only one edgeunit");
    auto it = by_cluster.find(cluster);
    if (it == by_cluster.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
};

struct HttpAnswer {
  long status = 0;
  std::string body;
};

// libcurl's write callback: it may run several times for one body, so it appends. Returning
// anything other than size * n would make curl abort the transfer.
size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Holds one sandbox API server and one set of fakes per test. The module keeps a reference to
// cfg_, so changes to cfg_ made before StartWebhook reach it.
class GlobalAdmissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = sandbox::kube::ApiServer::Start({});
    ASSERT_TRUE(s.ok()) << s.status();
    api_ = std::move(*s);
    kube::Config c;
    c.host = api_->URL();
    auto cs = kube::Clientset::NewForConfig(c);
    ASSERT_TRUE(cs.ok());
    kubecli_ = *cs;
    // Port 0 lets the system pick a free port; StartWebhook asks the listener which one it got.
    cfg_.port = 0;
  }

  // Returns null after a failed Listen, since ASSERT macros cannot be used in a function that
  // returns a value; callers check the result with ASSERT_NE. Calling it again replaces module_,
  // which is how a restart is played.
  std::unique_ptr<utils::httpserver::Server> StartWebhook() {
    // The stop token and the port stay at their defaults: no stop is ever requested, and Listen
    // binds the port itself.
    module_ = std::make_unique<GlobalAdmission>(cfg_, "vorn-system",
                                                Dependencies{kubecli_, clusters_, units_, "127.0.0.1"});
    auto listener = module_->NewServer().Listen(kube::Context::Background(), module_->Route());
    EXPECT_TRUE(listener.ok()) << listener.status();
    if (!listener.ok()) return nullptr;
    port_ = (*listener)->Port();
    // Takes the CA from the stored configuration, as the API server would, so a successful Post
    // also proves that the registered CA matches the served certificate.
    auto stored = kubecli_->AdmissionregistrationV1().ValidatingWebhookConfigurations().Get(
        kube::Context::Background(), std::string(kValidateConfigurationName));
    EXPECT_TRUE(stored.ok());
    if (stored.ok()) ca_bundle_ = stored->webhooks.at(0).client_config.ca_bundle;
    return std::move(*listener);
  }

  // Over HTTPS to the Service's DNS name, trusting only the configuration's CA.
  HttpAnswer Post(const std::string& body, const std::string& content_type = "application/json",
                  const std::string& path = std::string(kEdgeUnitsPath)) {
    HttpAnswer answer;
    CURL* curl = curl_easy_init();
    std::string host = "vorn-portune.vorn-system.svc";
    // Maps the Service's name to the loopback address without DNS. The URL keeps the name, so the
    // certificate is still checked against it.
    std::string resolve_entry = host + ":" + std::to_string(port_) + ":127.0.0.1";
    curl_slist* resolve = curl_slist_append(nullptr, resolve_entry.c_str());
    curl_slist* headers = curl_slist_append(nullptr, ("Content-Type: " + content_type).c_str());
    std::string url = "https://" + host + ":" + std::to_string(port_) + path;
    // CURL_BLOB_COPY makes curl keep its own copy of the CA.
    curl_blob ca{const_cast<char*>(ca_bundle_.data()), ca_bundle_.size(), CURL_BLOB_COPY};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &ca);
    // curl does not copy the body, so it must stay alive until the transfer ends; the explicit
    // size below spares curl from looking for a terminating zero.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    CURLcode rc = curl_easy_perform(curl);
    EXPECT_EQ(rc, CURLE_OK) << curl_easy_strerror(rc);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    // The lists may be freed only now, as curl uses them during the transfer without copying them.
    curl_slist_free_all(resolve);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return answer;
  }

  // Builds a review with the uid "u-1", which the answer must repeat. Null annotations leave the
  // key out altogether, unlike an empty object.
  static std::string Review(const std::string& op, const std::string& cluster, const std::string& name = "unit-a",
                            kube::Json annotations = nullptr, const std::string& kind = "EdgeUnit") {
    kube::Json object = {{"apiVersion", "core.vorn.io/v1beta1"},
                         {"kind", kind},
                         {"metadata", {{"name", name}}},
                         {"spec", {{"clusterRef", cluster}}}};
    if (!annotations.is_null()) object["metadata"]["annotations"] = annotations;
    kube::Json review = {{"apiVersion", "admission.k8s.io/v1"},
                         {"kind", "AdmissionReview"},
                         {"request", {{"uid", "u-1"}, {"operation", op}, {"object", object}}}};
    return review.dump();
  }

  // `review` followed by blanks up to `size` bytes.
  static std::string Padded(std::string review, size_t size) {
    // Blanks after a JSON value are legal, so padding changes the length of the review but not its
    // meaning.
    review.resize(size, ' ');
    return review;
  }

  // Declared first and so destroyed last: the client and the module are gone before the API server
  // they talk to.
  std::unique_ptr<sandbox::kube::ApiServer> api_;
  std::shared_ptr<kube::Clientset> kubecli_;
  std::shared_ptr<FakeClusters> clusters_ = std::make_shared<FakeClusters>();
  std::shared_ptr<FakeUnits> units_ = std::make_shared<FakeUnits>();
  domainobj::config::Admission cfg_;
  std::unique_ptr<GlobalAdmission> module_;
  int port_ = 0;
  std::string ca_bundle_;
};

// One review and its expected verdict. `code` is the status inside the admission response, not the
// HTTP status. The uid is empty for cases refused before a request could be read.
struct ReviewCase {
  std::string name;
  std::string body;
  bool allowed;
  int code;
  std::string message_prefix;
  std::string uid = "u-1";
};

// Sends each case through curl, the server, the base handler and Edgeunit::Webhook. The size cases
// sit on both sides of the limit: 1048576 bytes are accepted and one more is refused, even when
// the review at the front is valid.
TEST_F(GlobalAdmissionTest, ReviewsOverHttps) {
  auto server = StartWebhook();
  ASSERT_NE(server, nullptr);
  // Only the presence of the key counts, so an empty value is enough.
  kube::Json force = {{"vorn.io/edgeunit-force-delete", ""}};
  std::vector<ReviewCase> cases = {
      {"CreateValid", Review("CREATE", "alpha"), true, 200, ""},
      {"CreateUnknownCluster", Review("CREATE", "gamma"), false, 400,
       "not found cluster gamma: rpc error: code = NotFound desc = no gamma"},
      {"CreateTakenCluster", Review("CREATE", "beta"), false, 400,
       "the cluster beta is already referenced by other edgeunit"},
      {"UpdateOwnCluster", Review("UPDATE", "beta", "unit-b"), true, 200, ""},
      {"UpdateForceDeleteGoneCluster", Review("UPDATE", "gone", "unit-a", force), true, 200, ""},
      {"CreateForceDeleteStillChecked", Review("CREATE", "gone", "unit-a", force), false, 400, "not found cluster gone"},
      {"SeveralUnitsOnCluster", Review("CREATE", "twice"), false, 500,
       "failed to get edgeunit by cluster twice: the cluster twice can be referenced by only one edgeunit"},
      {"NotAnEdgeUnit", Review("CREATE", "alpha", "x", nullptr, "Widget"), false, 400,
       "failed to decode request object raw to edgeunit: "},
      {"AnnotationsOfTheWrongType", Review("CREATE", "alpha", "unit-x", kube::Json{{"a", 1}}), false, 400,
       "failed to decode request object raw to edgeunit: json: cannot unmarshal number into field "
       "metadata.annotations of type string"},
      {"DeleteUnsupported", Review("DELETE", "alpha"), false, 500, "unsupported webhook operation DELETE"},
      {"MalformedReview", "{\"apiVersion\":", false, 500, "", ""},
      {"WrongReviewKind", R"({"apiVersion":"v1","kind":"Pod"})", false, 500, "no kind \"Pod\"", ""},
      {"NoRequest", R"({"apiVersion":"admission.k8s.io/v1","kind":"AdmissionReview"})", false, 400,
       "admission review has no request", ""},
      {"OversizedBody", std::string(integration::kube::admission::kMaxReviewBodyBytes + 1, ' '), false, 500,
       "request body too large: more than 1048576 bytes", ""},
      {"OversizedReview", Padded(Review("CREATE", "alpha"), integration::kube::admission::kMaxReviewBodyBytes + 1),
       false, 500, "request body too large: more than 1048576 bytes", ""},
      {"ReviewAtTheLimit", Padded(Review("CREATE", "alpha"), integration::kube::admission::kMaxReviewBodyBytes), true,
       200, ""},
  };
  // The cluster has to exist, or the lookup would end in a 400 before the units are asked and the
  // 500 for several units would not be reached.
  clusters_->known.insert("twice");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int calls_before = clusters_->calls;
    auto answer = Post(c.body);
    // A denial is also sent as HTTP 200; the verdict is in the response's allowed and status
    // fields.
    EXPECT_EQ(answer.status, 200);
    auto reply = kube::ParseJson(answer.body);
    ASSERT_TRUE(reply.ok()) << answer.body;
    EXPECT_EQ((*reply)["kind"], "AdmissionReview");
    EXPECT_EQ((*reply)["apiVersion"], "admission.k8s.io/v1");
    const auto& response = (*reply)["response"];
    EXPECT_EQ(response["uid"], c.uid);
    EXPECT_EQ(response["allowed"], c.allowed);
    EXPECT_EQ(response["status"]["code"], c.code);
    std::string message = response["status"].value("message", "");
    // An empty prefix matches any message, so for those cases the message is left unchecked.
    EXPECT_THAT(message, StartsWith(c.message_prefix));
    if (c.name == "UpdateForceDeleteGoneCluster") {
      // The force-delete annotation lets the update through before any cluster lookup, so an
      // EdgeUnit whose cluster is gone can still be updated.
      EXPECT_EQ(clusters_->calls, calls_before);
    }
  }

  // Set after the table because it stays in force for every later lookup. "alpha" is a known
  // cluster, so the 500 can only come from this failure.
  clusters_->failure = absl::UnavailableError("connection refused");
  auto answer = Post(Review("CREATE", "alpha"));
  EXPECT_THAT(answer.body, HasSubstr("failed to get cluster alpha: connection refused"));
  EXPECT_THAT(answer.body, HasSubstr("\"code\":500"));

  // A parameter after the media type: nothing is written back.
  answer = Post(Review("CREATE", "alpha"), "application/json; charset=utf-8");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "");
  // The path is compared before the body is read as a review, so this is a plain HTTP 404 and not
  // an admission response.
  EXPECT_EQ(Post(Review("CREATE", "alpha"), "application/json", "/admissions/other").status, 404);
  server->Shutdown();
}

// Starts on a cluster that already holds a configuration under the current name and one under an
// old name, then starts a second time to check that the certificate is kept.
TEST_F(GlobalAdmissionTest, ConfigurationsWrittenAndCertificateSecretReused) {
  auto validating = kubecli_->AdmissionregistrationV1().ValidatingWebhookConfigurations();
  auto mutating = kubecli_->AdmissionregistrationV1().MutatingWebhookConfigurations();
  auto ctx = kube::Context::Background();
  kube::ValidatingWebhookConfiguration existing;
  existing.metadata.name = std::string(kValidateConfigurationName);
  existing.metadata.labels = {{"keep", "me"}};
  // A webhook that must be gone after the start: registration replaces the webhooks but keeps the
  // labels of the existing object.
  existing.webhooks.push_back(kube::Webhook{.name = "old.vorn.io", .admission_review_versions = {"v1"}});
  ASSERT_TRUE(validating.Create(ctx, existing).ok());
  // Only the old mutating configuration is created. The old validating one is absent, and the
  // start must succeed all the same.
  kube::MutatingWebhookConfiguration old_mutating;
  old_mutating.metadata.name = std::string(kOldMutatingConfigurationName);
  ASSERT_TRUE(mutating.Create(ctx, old_mutating).ok());

  cfg_.service_name = "vorn-portune";
  auto server = StartWebhook();
  ASSERT_NE(server, nullptr);
  auto stored = validating.Get(ctx, std::string(kValidateConfigurationName));
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->metadata.labels, (std::map<std::string, std::string>{{"keep", "me"}}));
  ASSERT_EQ(stored->webhooks.size(), 1u);
  const auto& hook = stored->webhooks[0];
  EXPECT_EQ(hook.name, "validateedgeunit.vorn.io");
  ASSERT_TRUE(hook.client_config.service.has_value());
  EXPECT_EQ(hook.client_config.service->namespace_, "vorn-system");
  EXPECT_EQ(hook.client_config.service->name, "vorn-portune");
  EXPECT_EQ(hook.client_config.service->path, "/admissions/edgeunits");
  // The configuration carries the port from cfg_, here 0, and not the one the system picked; Post
  // uses the latter.
  EXPECT_EQ(hook.client_config.service->port, 0);
  EXPECT_THAT(hook.client_config.ca_bundle, StartsWith("-----BEGIN CERTIFICATE-----"));
  ASSERT_EQ(hook.rules.size(), 1u);
  EXPECT_EQ(hook.rules[0].operations, (std::vector<std::string>{"CREATE", "UPDATE"}));
  EXPECT_EQ(hook.rules[0].resources, std::vector<std::string>{"edgeunits"});
  EXPECT_EQ(hook.failure_policy, "Fail");
  EXPECT_EQ(hook.side_effects, "None");
  EXPECT_FALSE(mutating.Get(ctx, std::string(kOldMutatingConfigurationName)).ok());
  auto empty = mutating.Get(ctx, std::string(kMutatingConfigurationName));
  ASSERT_TRUE(empty.ok());
  // The mutating configuration is written even though it has no webhooks.
  EXPECT_TRUE(empty->webhooks.empty());
  std::string first_ca = ca_bundle_;
  EXPECT_EQ(Post(Review("CREATE", "alpha")).status, 200);
  server->Shutdown();

  // A restart reads the same Secret and serves the same CA.
  auto again = StartWebhook();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(ca_bundle_, first_ca);
  auto secrets = kubecli_->CoreV1().Secrets("vorn-system").List(ctx);
  ASSERT_TRUE(secrets.ok());
  // A second Secret here would mean that the restart had made a new certificate instead of reading
  // the first.
  EXPECT_EQ(secrets->items.size(), 1u);
  EXPECT_THAT(Post(Review("CREATE", "alpha")).body, HasSubstr("\"allowed\":true"));
  again->Shutdown();
}

// Calls Listen directly, because StartWebhook would report the expected failure as a test failure.
TEST_F(GlobalAdmissionTest, RefusedConfigurationFailsTheStart) {
  // No configuration exists yet, so registering creates one with a POST, and the fault hits
  // exactly that request.
  api_->InjectFault({.method = "POST", .path_contains = "validatingwebhookconfigurations", .status = 403,
                     .message = "forbidden"});
  GlobalAdmission module(cfg_, "vorn-system", Dependencies{kubecli_, clusters_, units_, "127.0.0.1"});
  auto listener = module.NewServer().Listen(kube::Context::Background(), module.Route());
  ASSERT_FALSE(listener.ok());
  // The prefixes show the path of the error: Listen adds the first, Init the second, and the
  // registration helper the third.
  EXPECT_THAT(std::string(listener.status().message()),
              StartsWith("failed to call admission init func: failed to register validate webhook: failed to create "
                         "ValidatingWebhookConfiguration vorn-global-validate-webhook-configuration: "));
}

}  // namespace
}  // namespace vorn::portune::admission
