/*
 * Drives the sandbox server from outside, mostly through the project's own Kubernetes client, and
 * checks answers, error bodies, watch events and discovery documents against what real clients
 * expect. The first fixture starts a fresh server per test, registers a custom kind on it, then
 * points a dynamic client at its URL, so resource versions and objects do not leak between tests.
 * Where exact bytes or query spellings matter, the tests go down to a raw HTTP client. The second
 * fixture writes a seed directory to disk, which is loaded once in process and once by the server
 * binary run as a child process. Some steps reach into the cluster object directly, to shorten the
 * bookmark interval, compact history or read the current version.
 */
#include "sandbox/kube/api_server.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "pkg/kubeclient/client/clientset.h"
#include "pkg/kubeclient/client/dynamic_client.h"
#include "pkg/kubeclient/client/http_client.h"
#include "re2/re2.h"
#include "sandbox/kube/seed.h"
#include "sandbox/kube/table.h"

namespace vorn::sandbox::kube {
namespace {

namespace k = kubeclient;
using k::Json;
using namespace std::chrono_literals;

// Dereferences the parse result unchecked, so it suits text that is known to be valid JSON.
Json J(std::string_view s) { return *k::ParseJson(s); }

// Resource versions travel as decimal strings. They are turned into integers because as text "10"
// would sort before "9", and the tests compare them by order.
int64_t RvOf(const Json& obj) {
  int64_t n = 0;
  (void)absl::SimpleAtoi(obj["metadata"].value("resourceVersion", ""), &n);
  return n;
}

// The kind is registered before a client is built, and the URL is read after Start. Members are
// destroyed in reverse order of declaration, so the client goes before the server it talks to.
class ApiServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Empty options leave the port at 0, for which the system picks a free one, so test processes
    // running side by side do not collide. URL() carries the port that was picked.
    auto s = ApiServer::Start({});
    ASSERT_TRUE(s.ok()) << s.status();
    server_ = std::move(*s);
    ResourceType widgets;
    widgets.group = "test.vorn.io";
    widgets.version = "v1beta1";
    widgets.kind = "Widget";
    widgets.list_kind = "WidgetList";
    widgets.plural = "widgets";
    widgets.singular = "widget";
    // Splits status off into its own subresource. The status tests rest on this: the main endpoint
    // then ignores status and the status endpoint ignores spec.
    widgets.has_status = true;
    server_->RegisterEverywhere(widgets);
    config_.host = server_->URL();
    config_.qps = -1;
    dyn_ = *k::DynamicClient::NewForConfig(config_);
  }

  k::ResourceClient Widgets() { return *dyn_->Resource({"test.vorn.io", "v1beta1", "widgets"}); }
  k::ResourceClient ConfigMaps(const std::string& ns) { return *dyn_->Resource({"", "v1", "configmaps"}, ns); }
  // `extra` is raw member text without outer braces, and it replaces the default spec. Callers
  // that pass their own "metadata" make the text hold that key twice and count on the parser
  // keeping the second one, which is why they repeat the name there.
  Json Widget(const std::string& name, std::string extra = "") {
    return J(absl::StrCat(R"({"apiVersion":"test.vorn.io/v1beta1","kind":"Widget","metadata":{"name":")", name, R"("},)",
                          extra.empty() ? R"("spec":{"size":"s"})" : extra, "}"));
  }
  // Falls back to an empty Status when the error carries none, so the caller's own expectations
  // fail with readable values instead of the test crashing on an empty optional.
  static k::Status StatusOf(const absl::Status& err) {
    auto s = k::ApiStatusOf(err);
    EXPECT_TRUE(s) << err;
    return s.value_or(k::Status{});
  }

  std::unique_ptr<ApiServer> server_;
  k::Config config_;
  std::shared_ptr<k::DynamicClient> dyn_;
};

// Goes through the refusals one after another on a single widget, so later steps depend on what
// earlier ones left: "w" exists from the first create on, and its size changes on the way.
TEST_F(ApiServerTest, StaleResourceVersionConflictsAndCustomResourcesNeedOne) {
  auto w = Widgets();
  auto made = w.Create({}, Widget("w"), {});
  ASSERT_TRUE(made.ok());
  // Keeps the version from the create. The first update with it succeeds and moves the object on,
  // so the second update from the same copy is the stale one.
  Json first = *made;
  first["spec"]["size"] = "m";
  auto updated = w.Update({}, first, {});
  ASSERT_TRUE(updated.ok()) << updated.status();
  EXPECT_GT(RvOf(*updated), RvOf(first));
  first["spec"]["size"] = "l";
  auto stale = w.Update({}, first, {});
  auto s = StatusOf(stale.status());
  EXPECT_EQ(s.code, 409);
  EXPECT_EQ(s.reason, "Conflict");
  EXPECT_EQ(s.message,
            "Operation cannot be fulfilled on widgets.test.vorn.io \"w\": the object has been modified; please apply your "
            "changes to the latest version and try again");
  // Starts from the newest copy, so the missing version is the one thing wrong with it and the
  // answer is 422 rather than a 409 conflict.
  Json no_rv = *updated;
  no_rv["metadata"].erase("resourceVersion");
  s = StatusOf(w.Update({}, no_rv, {}).status());
  EXPECT_EQ(s.code, 422);
  EXPECT_EQ(s.message,
            "Widget.test.vorn.io \"w\" is invalid: metadata.resourceVersion: Invalid value: 0x0: must be specified for an update");
  // Built-in kinds take an update without one.
  auto cm = ConfigMaps("ns").Create({}, J(R"({"metadata":{"name":"c"},"data":{"a":"1"}})"), {});
  ASSERT_TRUE(cm.ok()) << cm.status();
  Json cm2 = *cm;
  cm2["metadata"].erase("resourceVersion");
  cm2["data"]["a"] = "2";
  EXPECT_TRUE(ConfigMaps("ns").Update({}, cm2, {}).ok());
  // Other refusals with the real server's Status bodies.
  s = StatusOf(w.Create({}, Widget("w"), {}).status());
  EXPECT_EQ(s.code, 409);
  EXPECT_EQ(s.reason, "AlreadyExists");
  EXPECT_EQ(s.message, "widgets.test.vorn.io \"w\" already exists");
  s = StatusOf(w.Get({}, "nope", {}).status());
  // The client has already parsed this Status and writes it out again here, so the check covers
  // which fields are set and their values, not the raw bytes of the response.
  EXPECT_EQ(k::DumpJson(Json(s)),
            R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"widgets.test.vorn.io \"nope\" not found","reason":"NotFound","details":{"name":"nope","group":"test.vorn.io","kind":"widgets"},"code":404})");
  Json renamed = *updated;
  renamed["metadata"]["name"] = "other";
  // Built by hand because Update takes no separate name. Here the URL says "w" while the body says
  // "other", and that mismatch is what gets refused.
  k::RestRequest put;
  put.verb = "PUT";
  put.resource = "widgets";
  put.name = "w";
  put.body = k::DumpJson(renamed);
  s = StatusOf(w.rest()->Do({}, put).status());
  EXPECT_EQ(s.code, 400);
  EXPECT_EQ(s.message, "the name of the object (other) does not match the name on the URL (w)");
  // Strategic merge needs type knowledge that a custom kind does not have, hence 415 here, while
  // the same patch type works on a ConfigMap a few lines down.
  s = StatusOf(w.Patch({}, "w", k::kStrategicMergePatchType, "{}", {}).status());
  EXPECT_EQ(s.code, 415);
  EXPECT_EQ(s.reason, "UnsupportedMediaType");
  // It names only the patch types this kind takes.
  EXPECT_EQ(s.message,
            "the body of the request was in an unknown format - accepted media types include: "
            "application/json-patch+json, application/merge-patch+json");
  EXPECT_EQ(StatusOf(w.Patch({}, "nope", k::kMergePatchType, "{}", {}).status()).code, 404);
  EXPECT_TRUE(ConfigMaps("ns").Patch({}, "c", k::kStrategicMergePatchType, R"({"data":{"b":"3"}})", {}).ok());
  auto jp = w.Patch({}, "w", k::kJsonPatchType, R"([{"op":"replace","path":"/spec/size","value":"xs"}])", {});
  ASSERT_TRUE(jp.ok()) << jp.status();
  EXPECT_EQ((*jp)["spec"]["size"], "xs");
  // The patch before this one set the size to "xs", so a "test" operation that expects "q" fails
  // and the whole patch is refused.
  EXPECT_EQ(StatusOf(w.Patch({}, "w", k::kJsonPatchType, R"([{"op":"test","path":"/spec/size","value":"q"}])", {}).status()).code,
            422);
}

// Follows one object through a delete that a finalizer holds up: marked first, still readable,
// closed to new finalizers, and removed by the write that takes the last finalizer away.
TEST_F(ApiServerTest, FinalizerDeletionTimestampThenPatchRemovingItDeletes) {
  auto w = Widgets();
  // Opened before the create, so the stream carries the object's whole life.
  auto watch = w.Watch({}, {});
  ASSERT_TRUE(watch.ok());
  ASSERT_TRUE(w.Create({}, Widget("w", R"("metadata":{"name":"w","finalizers":["vorn.io/edgeunit-controller"]},"spec":{})"), {}).ok());
  auto deleting = w.Delete({}, "w", {});
  ASSERT_TRUE(deleting.ok());
  auto got = w.Get({}, "w", {});
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE((*got)["metadata"].contains("deletionTimestamp"));
  EXPECT_EQ((*got)["metadata"]["deletionGracePeriodSeconds"], 0);
  // Sends back the current copy with one finalizer added. Its version is fresh, so the refusal
  // comes from the deletion rule and not from a conflict.
  Json more = *got;
  more["metadata"]["finalizers"].push_back("another");
  auto refused = w.Update({}, more, {});
  EXPECT_EQ(StatusOf(refused.status()).code, 422);
  EXPECT_TRUE(absl::StrContains(refused.status().message(), "no new finalizers can be added if the object is being deleted"));
  // In a merge patch null removes the key. With no finalizer left on a marked object, this write
  // also deletes it, so the patch succeeds and the very next read finds nothing.
  ASSERT_TRUE(w.Patch({}, "w", k::kMergePatchType, R"({"metadata":{"finalizers":null}})", {}).ok());
  EXPECT_TRUE(k::IsApiNotFound(w.Get({}, "w", {}).status()));
  std::vector<std::string> types;
  // One event for each write that took effect: the create, the delete that set the timestamp, and
  // the patch that removed the finalizer. The refused update adds none. With fewer than three
  // events, Next would go on waiting.
  for (int i = 0; i < 3; ++i) {
    auto ev = (*watch)->Next();
    ASSERT_TRUE(ev);
    types.push_back(ev->type);
  }
  EXPECT_EQ(types, (std::vector<std::string>{"ADDED", "MODIFIED", "DELETED"}));
  (*watch)->Stop();
}

// A definition's delete takes its kind's objects, as the real server's
// cleanup does: those with finalizers wait for them, the definition waits for
// the last of them, and a new definition of the kind starts empty.
TEST_F(ApiServerTest, ADeletedDefinitionTakesItsObjectsWithIt) {
  auto crds = *dyn_->Resource({"apiextensions.k8s.io", "v1", "customresourcedefinitions"});
  const Json crd = J(R"({"apiVersion":"apiextensions.k8s.io/v1","kind":"CustomResourceDefinition",
    "metadata":{"name":"gadgets.test.vorn.io"},"spec":{"group":"test.vorn.io","scope":"Namespaced",
    "names":{"kind":"Gadget","listKind":"GadgetList","plural":"gadgets","singular":"gadget"},
    "versions":[{"name":"v1","served":true,"storage":true}]}})");
  ASSERT_TRUE(crds.Create({}, crd, {}).ok());
  auto gadgets = *dyn_->Resource({"test.vorn.io", "v1", "gadgets"}, "ns");
  // `finalizers` is the raw inside of a JSON array: an empty string gives [], and a quoted name
  // gives a list of one.
  auto gadget = [](const std::string& name, const std::string& finalizers) {
    return J(absl::StrCat(R"({"apiVersion":"test.vorn.io/v1","kind":"Gadget","metadata":{"name":")", name,
                          R"(","finalizers":[)", finalizers, "]}}"));
  };
  ASSERT_TRUE(gadgets.Create({}, gadget("free", ""), {}).ok());
  ASSERT_TRUE(gadgets.Create({}, gadget("held", R"("test.vorn.io/hold")"), {}).ok());
  // Bounded, so that a missing event fails the test rather than hanging it.
  auto watch = gadgets.Watch({}, {.timeout_seconds = 20});
  ASSERT_TRUE(watch.ok()) << watch.status();
  // Folds type and name into one string such as "ADDED free", and gives "end" when the stream is
  // over, so a timeout shows up as a plain mismatch.
  auto next = [&] {
    auto ev = (*watch)->Next();
    return ev ? absl::StrCat(ev->type, " ", ev->object["metadata"].value("name", "")) : std::string("end");
  };
  ASSERT_EQ(next(), "ADDED free");
  ASSERT_EQ(next(), "ADDED held");

  // The call returns while "held" still exists. "free" has no finalizer and goes at once, whereas
  // "held" is merely marked, which shows as MODIFIED. The definition stays behind its own cleanup
  // finalizer until "held" is gone.
  ASSERT_TRUE(crds.Delete({}, "gadgets.test.vorn.io", {}).ok());
  EXPECT_EQ(next(), "DELETED free");
  EXPECT_EQ(next(), "MODIFIED held");
  auto terminating = crds.Get({}, "gadgets.test.vorn.io", {});
  ASSERT_TRUE(terminating.ok()) << "the definition went before its last object";
  EXPECT_TRUE((*terminating)["metadata"].contains("deletionTimestamp"));
  EXPECT_EQ((*terminating)["metadata"]["finalizers"], Json::array({"customresourcecleanup.apiextensions.k8s.io"}));
  EXPECT_EQ((*terminating)["status"]["conditions"].back()["type"], "Terminating");
  // The kind is still served for reads and patches at this point, but creates are closed;
  // otherwise new objects could keep the definition from ever finishing.
  auto refused = StatusOf(gadgets.Create({}, gadget("late", ""), {}).status());
  EXPECT_EQ(refused.code, 405);
  EXPECT_EQ(refused.reason, "MethodNotAllowed");
  EXPECT_EQ(refused.message, "create not allowed while custom resource definition is terminating");

  // Sets off a chain: the object loses its last finalizer and is deleted, and that lets the
  // definition go too. The checks below do not poll, so both must be complete by the time the
  // event has been read.
  ASSERT_TRUE(gadgets.Patch({}, "held", k::kMergePatchType, R"({"metadata":{"finalizers":null}})", {}).ok());
  EXPECT_EQ(next(), "DELETED held");
  EXPECT_TRUE(k::IsApiNotFound(crds.Get({}, "gadgets.test.vorn.io", {}).status()));
  auto unserved = StatusOf(gadgets.List({}, {}).status());
  EXPECT_EQ(unserved.code, 404);
  EXPECT_EQ(unserved.message, "the server could not find the requested resource");

  // The kind comes back empty: the old names are free.
  ASSERT_TRUE(crds.Create({}, crd, {}).ok());
  auto again = gadgets.Create({}, gadget("free", ""), {});
  ASSERT_TRUE(again.ok()) << again.status();
  auto listed = gadgets.List({}, {});
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ((*listed)["items"].size(), 1u) << listed->dump();
  // The new object reuses the name "free", so comparing names could not tell it from a survivor of
  // the old definition. The uid can.
  EXPECT_EQ((*listed)["items"][0]["metadata"]["uid"], (*again)["metadata"]["uid"]);
  (*watch)->Stop();

  // Without an object that holds it, the definition goes at once.
  ASSERT_TRUE(crds.Delete({}, "gadgets.test.vorn.io", {}).ok());
  EXPECT_TRUE(k::IsApiNotFound(crds.Get({}, "gadgets.test.vorn.io", {}).status()));
  EXPECT_EQ(StatusOf(gadgets.List({}, {}).status()).code, 404);
}

TEST_F(ApiServerTest, StatusSubresourceAndGeneration) {
  auto w = Widgets();
  // The create carries a status on purpose. A kind with a status subresource drops it, so the made
  // object has none, and its generation starts at 1.
  auto made = w.Create({}, Widget("w", R"("spec":{"size":"s"},"status":{"phase":"Fake"})"), {});
  ASSERT_TRUE(made.ok());
  EXPECT_FALSE(made->contains("status"));
  EXPECT_EQ((*made)["metadata"]["generation"], 1);
  Json obj = *made;
  obj["status"] = Json{{"phase", "Up"}};
  auto st = w.UpdateStatus({}, obj, {});
  ASSERT_TRUE(st.ok()) << st.status();
  EXPECT_EQ((*st)["status"]["phase"], "Up");
  EXPECT_EQ((*st)["metadata"]["generation"], 1);
  // Changes status and labels through the main endpoint. The label is taken, the status change is
  // dropped, and the generation stays at 1 because metadata is not part of the desired state.
  Json main = *st;
  main["status"]["phase"] = "Ignored";
  main["metadata"]["labels"] = Json{{"a", "b"}};
  auto labelled = w.Update({}, main, {});
  ASSERT_TRUE(labelled.ok());
  EXPECT_EQ((*labelled)["status"]["phase"], "Up");
  EXPECT_EQ((*labelled)["metadata"]["generation"], 1);
  // A spec change is what moves the generation, here from 1 to 2.
  Json spec = *labelled;
  spec["spec"]["size"] = "l";
  auto grown = w.Update({}, spec, {});
  ASSERT_TRUE(grown.ok());
  EXPECT_EQ((*grown)["metadata"]["generation"], 2);
  // Sent to the status subresource with a spec change mixed in. The phase becomes "Down", while
  // the size keeps the "l" of the previous update instead of taking "xl".
  auto patched = w.Patch({}, "w", k::kMergePatchType, R"({"status":{"phase":"Down"},"spec":{"size":"xl"}})", {}, {"status"});
  ASSERT_TRUE(patched.ok());
  EXPECT_EQ((*patched)["status"]["phase"], "Down");
  EXPECT_EQ((*patched)["spec"]["size"], "l");
  // An update that changes nothing keeps the version.
  auto same = w.Update({}, *patched, {});
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(RvOf(*same), RvOf(*patched));
}

TEST_F(ApiServerTest, ListsSelectAndOrderAndDeleteCollections) {
  // Created out of order, so a list in creation order would fail the first check. "c/z" is left
  // without the label so that "!env" has something to match.
  for (auto [ns, name, env] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"b", "x", "prod"}, {"a", "y", "dev"}, {"a", "x", "prod"}, {"c", "z", ""}}) {
    Json cm = J(absl::StrCat(R"({"metadata":{"name":")", name, R"("}})"));
    if (!env.empty()) cm["metadata"]["labels"] = Json{{"env", env}};
    ASSERT_TRUE(ConfigMaps(ns).Create({}, cm, {}).ok());
  }
  // An empty namespace lists across namespaces. The result is in the order the server sent, so the
  // comparisons below check order as well as content.
  auto names = [&](const k::ListOptions& o, const std::string& ns = "") {
    auto list = ConfigMaps(ns).List({}, o);
    EXPECT_TRUE(list.ok()) << list.status();
    std::vector<std::string> out;
    for (const auto& i : (*list)["items"]) out.push_back(i["metadata"].value("namespace", "") + "/" + i["metadata"].value("name", ""));
    return out;
  };
  EXPECT_EQ(names({}), (std::vector<std::string>{"a/x", "a/y", "b/x", "c/z"}));
  EXPECT_EQ(names({.label_selector = "env in (prod)"}), (std::vector<std::string>{"a/x", "b/x"}));
  EXPECT_EQ(names({.label_selector = "!env"}), (std::vector<std::string>{"c/z"}));
  // The name part matches a/x and b/x, and the namespace part then drops b/x: the comma means both
  // must hold.
  EXPECT_EQ(names({.field_selector = "metadata.name=x,metadata.namespace!=b"}), (std::vector<std::string>{"a/x"}));
  EXPECT_EQ(names({}, "a"), (std::vector<std::string>{"a/x", "a/y"}));
  auto list = ConfigMaps("").List({}, {});
  EXPECT_EQ((*list)["kind"], "ConfigMapList");
  // A list carries the cluster's current version, not that of its newest item, so that a watch can
  // start from it without a gap.
  EXPECT_EQ((*list)["metadata"]["resourceVersion"], std::to_string(server_->Management().ResourceVersion()));
  // The set form needs parentheses, as in "env in (prod)", so this selector does not parse and
  // must be refused rather than match nothing.
  EXPECT_EQ(StatusOf(ConfigMaps("").List({}, {.label_selector = "a in b"}).status()).code, 400);
  // A bare key matches objects that have the label, whatever its value, so both a/x and a/y go.
  // b/x has the label too but lies in another namespace and stays.
  ASSERT_TRUE(ConfigMaps("a").DeleteCollection({}, {}, {.label_selector = "env"}).ok());
  EXPECT_EQ(names({}), (std::vector<std::string>{"b/x", "c/z"}));
  auto gen = ConfigMaps("a").Create({}, J(R"({"metadata":{"generateName":"cm-"}})"), {});
  ASSERT_TRUE(gen.ok());
  EXPECT_TRUE(RE2::FullMatch((*gen)["metadata"].value("name", ""), "cm-[a-z0-9]{5}"));
}

TEST_F(ApiServerTest, WatchesReplayFilterExpireAndBookmark) {
  auto w = Widgets();
  ASSERT_TRUE(w.Create({}, Widget("a", R"("metadata":{"name":"a","labels":{"x":"1"}},"spec":{})"), {}).ok());
  ASSERT_TRUE(w.Create({}, Widget("b"), {}).ok());
  // Remembered here and used much later: the two patches below move the cluster past this version,
  // so once history is compacted it is too old to resume from.
  const std::string before = std::to_string(server_->Management().ResourceVersion());
  // Set before the watch opens and kept short, so that the bookmark arrives within the test's
  // patience.
  server_->Management().SetBookmarkInterval(50ms);
  // Version "0" starts with the current objects as ADDED events. "b" exists already but lacks the
  // label, so it is left out.
  auto watch = w.Watch({}, {.label_selector = "x=1", .allow_watch_bookmarks = true, .resource_version = "0"});
  ASSERT_TRUE(watch.ok());
  auto next = [&] {
    auto ev = (*watch)->Next();
    EXPECT_TRUE(ev);
    return ev ? ev->type + " " + ev->object["metadata"].value("name", "") : std::string("END");
  };
  EXPECT_EQ(next(), "ADDED a");
  // A filtered watch reports changes to the selected set, not to the object. "b" gains the label
  // and comes in as ADDED, though it was created earlier; "a" loses it and leaves as DELETED,
  // though it still exists.
  ASSERT_TRUE(w.Patch({}, "b", k::kMergePatchType, R"({"metadata":{"labels":{"x":"1"}}})", {}).ok());
  EXPECT_EQ(next(), "ADDED b");
  ASSERT_TRUE(w.Patch({}, "a", k::kMergePatchType, R"({"metadata":{"labels":null}})", {}).ok());
  EXPECT_EQ(next(), "DELETED a");
  auto ev = (*watch)->Next();
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->type, "BOOKMARK");
  EXPECT_EQ(ev->object["metadata"]["resourceVersion"], std::to_string(server_->Management().ResourceVersion()));
  (*watch)->Stop();

  // Drops the stored events, so a watch from `before` cannot be replayed. The watch request itself
  // still succeeds; the 410 arrives as an ERROR event inside the stream, which then ends cleanly.
  server_->Management().CompactHistory();
  auto old = w.Watch({}, {.resource_version = before});
  ASSERT_TRUE(old.ok());
  ev = (*old)->Next();
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->type, "ERROR");
  EXPECT_EQ(ev->object["code"], 410);
  EXPECT_EQ(ev->object["reason"], "Expired");
  EXPECT_FALSE((*old)->Next());
  EXPECT_TRUE((*old)->EndStatus().ok());
  // A watch from now on sees only what comes after.
  auto fresh = w.Watch({}, {.resource_version = std::to_string(server_->Management().ResourceVersion()), .timeout_seconds = 1});
  ASSERT_TRUE(fresh.ok());
  ASSERT_TRUE(w.Delete({}, "b", {}).ok());
  ev = (*fresh)->Next();
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->type, "DELETED");
  auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE((*fresh)->Next());  // the timeout ends it cleanly
  // The watch asked for one second, so three leave room for a slow machine while still catching a
  // stream that does not end.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
  EXPECT_TRUE((*fresh)->EndStatus().ok());
}

TEST_F(ApiServerTest, BooleanQueryParametersReadAsTheRealServerReadsThem) {
  ASSERT_TRUE(Widgets().Create({}, Widget("w"), {}).ok());
  // A raw client, because the exact spelling of the query value is what is under test.
  auto http = *k::HttpClient::Create(config_);
  // Only "0" and "false" in any case are false.
  const std::pair<std::string, bool> cases[] = {{"True", true},   {"true", true},   {"TRUE", true},  {"1", true},
                                                {"t", true},      {"f", true},      {"False", false}, {"false", false}, {"FALSE", false},
                                                {"0", false}};
  for (const auto& [value, watches] : cases) {
    // The timeout ends a watch after a second, so that Do, which hands back the body as a whole,
    // can return.
    k::HttpRequest req{.method = "GET",
                       .url = server_->URL() + "/apis/test.vorn.io/v1beta1/widgets?timeoutSeconds=1&watch=" + value};
    auto got = http->Do({}, req);
    ASSERT_TRUE(got.ok()) << got.status();
    // A watch sends one JSON event per line, so the first line is enough. When there is no
    // newline, find gives npos and substr keeps the whole body, which covers the list case.
    Json first = J(got->body.substr(0, got->body.find('\n')));
    // An event has "type" at its top level and a list has "kind", so one of the two is empty in
    // either case and the pair tells which answer came.
    EXPECT_EQ(first.value("type", ""), watches ? "ADDED" : "") << value << ": " << got->body;
    EXPECT_EQ(first.value("kind", ""), watches ? "" : "WidgetList") << value << ": " << got->body;
  }
}

TEST_F(ApiServerTest, OpenApiV2DescribesNoKindWithoutASchemaSoKubectlSkipsItsClientSideCheck) {
  auto http = *k::HttpClient::Create(config_);
  // Asks for the protobuf form, which is what kubectl reads; the JSON form of the same document is
  // fetched further down.
  k::HttpRequest pb{.method = "GET",
                    .url = server_->URL() + "/openapi/v2",
                    .headers = {{"Accept", "application/com.github.proto-openapi.spec.v2@v1.0+protobuf"}}};
  auto got = http->Do({}, pb);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->content_type, "application/com.github.proto-openapi.spec.v2.v1.0+protobuf");
  // Document{swagger "2.0", info{title, version}}: length-delimited fields 1 and 2.
  EXPECT_EQ(got->body.substr(0, 5), std::string("\x0a\x03" "2.0", 5));
  // Field 2, the info message: (2 << 3) | 2 is 18, or 0x12.
  EXPECT_EQ(got->body[5], '\x12');
  // Seven bytes come before the info payload: five for swagger, one tag and one length. If the
  // length equals the rest of the body, info is the last field and no definitions follow.
  EXPECT_EQ(static_cast<size_t>(got->body[6]), got->body.size() - 7);
  auto json = http->Do({}, {.method = "GET", .url = server_->URL() + "/openapi/v2"});
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(J(json->body)["swagger"], "2.0");
  EXPECT_EQ(J(json->body)["definitions"], Json::object());
}

// What kubectl reads of a definition with printer columns, short names,
// categories and a schema: discovery, the Table form and the published OpenAPI v3 schemas.
TEST_F(ApiServerTest, ADefinitionsColumnsShortNamesAndSchemaReachKubectl) {
  const Json crd = J(R"({"spec":{"group":"test.vorn.io","scope":"Cluster",
    "names":{"kind":"Gadget","listKind":"GadgetList","plural":"gadgets","singular":"gadget","shortNames":["gd"],
             "categories":["things"]},
    "versions":[
     {"name":"v1alpha1","served":true,"storage":false},
     {"name":"v1beta1","served":true,"storage":true,"subresources":{"status":{}},
      "additionalPrinterColumns":[{"name":"Phase","type":"string","jsonPath":".status.phase"},
                                  {"name":"Size","type":"integer","jsonPath":".spec.size","priority":1},
                                  {"name":"Age","type":"date","jsonPath":".metadata.creationTimestamp"}],
      "schema":{"openAPIV3Schema":{"type":"object","properties":{"spec":{"type":"object",
        "properties":{"size":{"type":"integer","description":"How big."},
                      "note":{"type":"object","nullable":true,"properties":{"text":{"type":"string"}}}}}}}}}]}})");
  // Registers one type per version straight from the definition, without creating the definition
  // as an object in the cluster.
  for (const ResourceType& t : TypesOfCrd(crd)) server_->RegisterEverywhere(t);
  // Made after the types on purpose: a cluster that comes later must have them too, and the member
  // cluster's OpenAPI address is checked below.
  server_->MemberCluster("m");
  // Seeded rather than created over HTTP, because a create drops the status of a kind that has a
  // status subresource, and the Phase column needs one.
  ASSERT_TRUE(SeedObject(server_->Management(), J(R"({"apiVersion":"test.vorn.io/v1beta1","kind":"Gadget",
    "metadata":{"name":"g1"},"spec":{"size":3},"status":{"phase":"Ready"}})")).ok());
  ASSERT_TRUE(SeedObject(server_->Management(), J(R"({"apiVersion":"test.vorn.io/v1beta1","kind":"Gadget",
    "metadata":{"name":"g2"},"spec":{"size":"big"}})")).ok());
  auto http = *k::HttpClient::Create(config_);
  // A failed request marks the test and gives a null value instead of stopping, so the failure
  // message names the path.
  auto get = [&](const std::string& path, const std::string& accept = "application/json") {
    auto got = http->Do({}, {.method = "GET", .url = server_->URL() + path, .headers = {{"Accept", accept}}});
    EXPECT_TRUE(got.ok() && got->status == 200) << path << (got.ok() ? got->body : "");
    return got.ok() ? J(got->body) : Json();
  };

  // The group offers its preferred version first; the resource its short name
  // and categories.
  const Json group = get("/apis/test.vorn.io");
  // The definition lists v1alpha1 first, so finding v1beta1 at the front shows that versions are
  // ranked and not copied in order.
  EXPECT_EQ(group["versions"][0]["version"], "v1beta1") << group.dump();
  EXPECT_EQ(group["preferredVersion"]["version"], "v1beta1");
  const Json resources = get("/apis/test.vorn.io/v1beta1");
  EXPECT_EQ(resources["resources"][0]["shortNames"], Json::array({"gd"})) << resources.dump();
  EXPECT_EQ(resources["resources"][0]["categories"], Json::array({"things"})) << resources.dump();

  // Forms are listed by preference, with plain JSON as the last resort. The server takes the first
  // one it can give, hence the v1 Table below.
  const std::string kubectl_accept =
      "application/json;as=Table;v=v1;g=meta.k8s.io,application/json;as=Table;v=v1beta1;g=meta.k8s.io,application/json";
  const Json table = get("/apis/test.vorn.io/v1beta1/gadgets", kubectl_accept);
  EXPECT_EQ(table["kind"], "Table");
  EXPECT_EQ(table["apiVersion"], "meta.k8s.io/v1");
  std::vector<std::string> columns;
  for (const Json& col : table["columnDefinitions"]) columns.push_back(col["name"]);
  // Name is put in front by the server, and the three declared columns follow in their own order,
  // so index 2 below is Size.
  EXPECT_EQ(columns, (std::vector<std::string>{"Name", "Phase", "Size", "Age"}));
  EXPECT_EQ(table["columnDefinitions"][2]["priority"], 1);
  ASSERT_EQ(table["rows"].size(), 2u) << table.dump();
  // A missing value and one of the wrong type are empty cells.
  EXPECT_EQ(table["rows"][0]["cells"], J(R"(["g1","Ready",3,"0s"])"));
  EXPECT_EQ(table["rows"][1]["cells"], J(R"(["g2",null,null,"0s"])"));
  EXPECT_EQ(table["rows"][0]["object"]["kind"], "PartialObjectMetadata");
  EXPECT_EQ(table["rows"][0]["object"]["metadata"]["name"], "g1");
  EXPECT_FALSE(get("/apis/test.vorn.io/v1beta1/gadgets?includeObject=None", kubectl_accept)["rows"][0].contains("object"));
  EXPECT_EQ(get("/apis/test.vorn.io/v1beta1/gadgets/g1", kubectl_accept)["rows"].size(), 1u);
  // A kind without columns prints its name and age; other clients get objects.
  std::vector<std::string> widget_columns;
  const Json widget_table = get("/apis/test.vorn.io/v1beta1/widgets", kubectl_accept);
  for (const Json& col : widget_table["columnDefinitions"]) widget_columns.push_back(col["name"]);
  EXPECT_EQ(widget_columns, (std::vector<std::string>{"Name", "Age"}));
  EXPECT_EQ(get("/apis/test.vorn.io/v1beta1/gadgets/g1")["kind"], "Gadget");

  // Only the version with a schema is published; a member cluster's addresses
  // carry its prefix.
  const Json root = get("/openapi/v3");
  ASSERT_TRUE(root["paths"].contains("apis/test.vorn.io/v1beta1")) << root.dump();
  EXPECT_FALSE(root["paths"].contains("apis/test.vorn.io/v1alpha1"));
  const std::string url = root["paths"]["apis/test.vorn.io/v1beta1"]["serverRelativeURL"];
  EXPECT_TRUE(absl::StartsWith(url, "/openapi/v3/apis/test.vorn.io/v1beta1?hash=")) << url;
  const std::string member_url = get("/clusters/m/openapi/v3")["paths"]["apis/test.vorn.io/v1beta1"]["serverRelativeURL"];
  EXPECT_TRUE(absl::StartsWith(member_url, "/clusters/m/openapi/v3/apis/test.vorn.io/v1beta1?hash=")) << member_url;
  // Follows the address exactly as the index gave it, hash included, so this also shows that the
  // published link works.
  const Json doc = get(url);
  // Schema names turn the group around: "test.vorn.io" becomes "io.vorn.test", followed by version
  // and kind.
  const Json& schema = doc["components"]["schemas"]["io.vorn.test.v1beta1.Gadget"];
  EXPECT_EQ(schema["properties"]["spec"]["properties"]["size"]["description"], "How big.") << doc.dump();
  EXPECT_EQ(schema["x-kubernetes-group-version-kind"], J(R"([{"group":"test.vorn.io","kind":"Gadget","version":"v1beta1"}])"));
  EXPECT_EQ(doc["paths"]["/apis/test.vorn.io/v1beta1/gadgets"]["get"]["x-kubernetes-group-version-kind"]["kind"], "Gadget");
  auto missing = http->Do({}, {.method = "GET", .url = server_->URL() + "/openapi/v3/apis/test.vorn.io/v1alpha1"});
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->status, 404);

  // Older kubectl releases read v2, which has no null: a value that may be
  // null is left untyped there.
  const Json v2 = get("/openapi/v2");
  const Json& gadget = v2["definitions"]["io.vorn.test.v1beta1.Gadget"];
  EXPECT_EQ(gadget["x-kubernetes-group-version-kind"][0]["kind"], "Gadget") << v2.dump();
  EXPECT_EQ(gadget["properties"]["spec"]["properties"]["size"]["type"], "integer");
  EXPECT_EQ(gadget["properties"]["spec"]["properties"]["note"], Json::object());
  auto pb = http->Do({}, {.method = "GET",
                          .url = server_->URL() + "/openapi/v2",
                          .headers = {{"Accept", "application/com.github.proto-openapi.spec.v2@v1.0+protobuf"}}});
  ASSERT_TRUE(pb.ok());
  // Document.definitions (field 9) after swagger and info, holding the
  // definition by name with its extension as YAML text.
  const size_t info_end = 7 + static_cast<unsigned char>(pb->body[6]);
  ASSERT_LT(info_end, pb->body.size());
  // Field 9, length-delimited: (9 << 3) | 2 is 74, or 0x4a.
  EXPECT_EQ(pb->body[info_end], '\x4a');
  EXPECT_NE(pb->body.find("io.vorn.test.v1beta1.Gadget"), std::string::npos);
  EXPECT_NE(pb->body.find(R"([{"group":"test.vorn.io","kind":"Gadget","version":"v1beta1"}])"), std::string::npos);
}

// The cases sit on the edges where the format changes. 119 stays in seconds and 120 becomes "2m";
// 192 is 3 * 60 + 12, so "3m12s"; 10799 rounds down to 179 minutes; 800 days are 2 * 365 + 70, so
// "2y70d". Slightly negative ages, as clock skew gives, count as zero, while -5 is invalid.
TEST(HumanDurationTest, WritesAgesAsKubectlDoes) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {-5, "<invalid>"}, {-1, "0s"},        {0, "0s"},          {119, "119s"},      {120, "2m"},
      {192, "3m12s"},    {600, "10m"},      {10799, "179m"},    {10800, "3h"},      {5 * 3600 + 60, "5h1m"},
      {8 * 3600, "8h"},  {47 * 3600, "47h"}, {49 * 3600, "2d1h"}, {8 * 86400, "8d"}, {800 * 86400, "2y70d"},
      {9 * 365 * 86400, "9y"}};
  for (const auto& [seconds, want] : cases) EXPECT_EQ(HumanDuration(std::chrono::seconds(seconds)), want) << seconds;
}

// Writers race each other, and each watcher must still get the full set of creates once and in
// version order.
TEST_F(ApiServerTest, EightWritersThousandObjectsEightWatchersSeeAllInOrder) {
  // kTotal must stay a multiple of kWriters. Each writer makes 1000 / 8 = 125 objects; with a
  // remainder fewer than kTotal would be made, and the readers would wait for events that do not
  // come.
  constexpr int kWriters = 8, kWatchers = 8, kTotal = 1000;
  // Taken once, before the watches open, so that they share one starting point and none depends on
  // how quickly it was set up.
  const std::string from = std::to_string(server_->Management().ResourceVersion());
  std::vector<std::unique_ptr<k::WatchStream>> watches;
  for (int i = 0; i < kWatchers; ++i) {
    auto wt = Widgets().Watch({}, {.resource_version = from});
    ASSERT_TRUE(wt.ok());
    watches.push_back(std::move(*wt));
  }
  std::vector<std::thread> readers;
  // Sized before the threads start and not resized after, and each reader touches its own slot
  // alone, so no lock is needed. The main thread looks at them after the joins.
  std::vector<std::vector<int64_t>> seen(kWatchers);
  std::vector<std::set<std::string>> names(kWatchers);
  for (int i = 0; i < kWatchers; ++i) {
    // `i` is captured by value because the loop goes on changing it while the thread runs.
    readers.emplace_back([&, i] {
      while (static_cast<int>(seen[i].size()) < kTotal) {
        auto ev = watches[i]->Next();
        // A stream that ends early lets the thread finish, so the join returns and the size check
        // below reports the loss.
        if (!ev) return;
        if (ev->type != "ADDED") continue;
        seen[i].push_back(RvOf(ev->object));
        names[i].insert(ev->object["metadata"].value("name", ""));
      }
    });
  }
  std::vector<std::thread> writers;
  std::atomic<int> failed{0};
  for (int wr = 0; wr < kWriters; ++wr) {
    writers.emplace_back([&, wr] {
      auto d = *k::DynamicClient::NewForConfig(config_);
      auto c = *d->Resource({"test.vorn.io", "v1beta1", "widgets"});
      for (int i = 0; i < kTotal / kWriters; ++i) {
        // The writer's number is part of the name, as in "w3-17", so writers cannot collide and a
        // failed create points to the server.
        if (!c.Create({}, Widget(absl::StrCat("w", wr, "-", i)), {}).ok()) ++failed;
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(failed.load(), 0);
  for (auto& t : readers) t.join();
  for (int i = 0; i < kWatchers; ++i) {
    EXPECT_EQ(seen[i].size(), static_cast<size_t>(kTotal)) << "watcher " << i;
    EXPECT_EQ(names[i].size(), static_cast<size_t>(kTotal)) << "watcher " << i;
    // is_sorted accepts equal neighbours and adjacent_find rules them out; together they demand
    // strictly rising versions, so an event delivered twice fails too.
    EXPECT_TRUE(std::is_sorted(seen[i].begin(), seen[i].end()) &&
                std::adjacent_find(seen[i].begin(), seen[i].end()) == seen[i].end())
        << "watcher " << i;
    watches[i]->Stop();
  }
}

TEST_F(ApiServerTest, MemberClustersAreSeparateAndDiscoverable) {
  ASSERT_TRUE(Widgets().Create({}, Widget("mgmt"), {}).ok());
  // Asked for before the cluster exists: the document holds just an address, and the cluster is
  // made on the next line, ahead of the first request to it.
  auto cfg = k::ConfigFromKubeconfig(server_->Kubeconfig("m1"));
  ASSERT_TRUE(cfg.ok());
  server_->MemberCluster("m1");
  auto cs = k::Clientset::NewForConfig(*cfg);
  ASSERT_TRUE(cs.ok());
  k::ConfigMap cm;
  cm.metadata.name = "only-here";
  ASSERT_TRUE((*cs)->CoreV1().ConfigMaps("default").Create({}, cm).ok());
  // Checks separation in both directions: the member's ConfigMap is not in the management cluster,
  // and the widget made there is not in the member, which nevertheless serves the kind.
  EXPECT_TRUE(ConfigMaps("default").List({}, {})->at("items").empty());
  auto md = k::DynamicClient::NewForConfig(*cfg);
  EXPECT_TRUE((*md)->Resource({"test.vorn.io", "v1beta1", "widgets"})->List({}, {})->at("items").empty());
  // Discovery documents.
  auto core = *k::NewGroupRESTClient(config_, "", "v1", nullptr);
  // A request with no resource addresses the group version itself, which answers with the list of
  // its resources.
  k::RestRequest r;
  auto res = core->DoJson({}, r);
  ASSERT_TRUE(res.ok());
  EXPECT_EQ((*res)["kind"], "APIResourceList");
  bool has_cm = false;
  for (const auto& e : (*res)["resources"]) has_cm |= e["name"] == "configmaps" && e["namespaced"] == true;
  EXPECT_TRUE(has_cm);
  EXPECT_TRUE(server_->FindCluster("m1"));
  // Looking a cluster up must not make it, unlike MemberCluster, which does so on first use.
  EXPECT_FALSE(server_->FindCluster("m2"));
}

// Lays out a seed directory that is awkward on purpose: an object comes before the definition of
// its kind, and the files mix YAML, several documents, a List and JSON.
class SeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory.
    // TearDown removes it, so the next test in this process starts clean.
    dir_ = std::filesystem::temp_directory_path() / ("seed-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "clusters" / "m1");
    // "10-" sorts before the definition in "20-", so loading in plain name order would fail on an
    // unknown kind. The temporary stream closes at the end of the statement, which puts the text
    // on disk before anything reads it.
    std::ofstream(dir_ / "10-units.yaml") << R"(apiVersion: core.vorn.io/v1beta1
kind: EdgeUnit
metadata:
  name: eu1
  labels: {ready: "true"}
spec:
  clusterRef: c1
  replicas: 2
status:
  phase: Running
)";
    std::ofstream(dir_ / "20-crds.yaml") << R"(apiVersion: apiextensions.k8s.io/v1
kind: CustomResourceDefinition
metadata: {name: edgeunits.core.vorn.io}
spec:
  group: core.vorn.io
  scope: Cluster
  names: {kind: EdgeUnit, plural: edgeunits, singular: edgeunit, listKind: EdgeUnitList}
  versions:
  - {name: v1beta1, served: true, storage: true, subresources: {status: {}}}
---
apiVersion: v1
kind: List
items:
- {apiVersion: v1, kind: ConfigMap, metadata: {name: a, namespace: vorn-system}, data: {k: "007"}}
)";
    // The directory name under "clusters" picks the member cluster that the object goes to.
    std::ofstream(dir_ / "clusters" / "m1" / "ns.json") << R"({"apiVersion":"v1","kind":"Namespace","metadata":{"name":"edge"}})";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(SeedTest, LoadsObjectsCrdsFirstAndMemberClusters) {
  auto s = ApiServer::Start({});
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(LoadSeedDirectory(**s, dir_.string()).ok());
  auto eu = (*s)->Management().Get(*(*s)->Management().Find("core.vorn.io", "v1beta1", "edgeunits"), "", "eu1");
  ASSERT_EQ(eu.code, 200);
  EXPECT_EQ(eu.body["spec"]["replicas"], 2);
  // "true" here and "007" below are quoted in the YAML and must stay strings. Read as a boolean or
  // a number, they would no longer be valid label and data values, and "007" would lose its zeros.
  EXPECT_EQ(eu.body["metadata"]["labels"]["ready"], "true");
  EXPECT_EQ(eu.body["status"]["phase"], "Running");
  auto cm = (*s)->Management().Get(*(*s)->Management().Find("", "v1", "configmaps"), "vorn-system", "a");
  EXPECT_EQ(cm.body["data"]["k"], "007");
  auto ns = (*s)->MemberCluster("m1").Get(*(*s)->MemberCluster("m1").Find("", "v1", "namespaces"), "", "edge");
  EXPECT_EQ(ns.code, 200);
  // Added after the good load, and read by a new server so that nothing from the first one
  // interferes. The error has to name both the file and the kind, since a seed directory may hold
  // many files.
  std::ofstream(dir_ / "30-bad.yaml") << "apiVersion: nope/v1\nkind: Thing\nmetadata: {name: t}\n";
  auto again = ApiServer::Start({});
  auto st = LoadSeedDirectory(**again, dir_.string());
  EXPECT_FALSE(st.ok());
  EXPECT_TRUE(absl::StrContains(st.message(), "30-bad.yaml: no resource is registered for nope/v1 Thing")) << st;
}

// Runs the real binary as a child process and uses nothing but its standard output to reach it,
// which covers flag parsing, the printed kubeconfig and the shutdown on a signal.
TEST_F(SeedTest, BinaryServesTheSeedAndPrintsItsKubeconfig) {
  std::string bin = SANDBOX_KUBE_APISERVER;
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // The child's standard output becomes the pipe, which is how the port picked for ":0" gets
    // back to the test.
    dup2(out[1], 1);
    close(out[0]);
    std::string seed = dir_.string();
    execl(bin.c_str(), bin.c_str(), "--listen", "127.0.0.1:0", "--seed", seed.c_str(), "--member-cluster", "m2",
          static_cast<char*>(nullptr));
    // Reached only when exec fails. _exit skips the exit handlers and buffers copied from the test
    // process, and the parent then sees the pipe close.
    _exit(127);
  }
  // The parent must drop its copy of the write end. While it stays open, read would not report the
  // end of the stream if the child died, and the loop below would hang.
  close(out[1]);
  std::string text;
  char buf[4096];
  // A read may return any part of the text, so pieces are gathered until the token line, taken as
  // the end of the kubeconfig, has arrived. An early end leaves the text short, and the parse
  // below reports it.
  while (text.find("token: sandbox\n") == std::string::npos) {
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  auto cfg = k::ConfigFromKubeconfig(text);
  ASSERT_TRUE(cfg.ok()) << text;
  auto cs = k::Clientset::NewForConfig(*cfg);
  auto cm = (*cs)->CoreV1().ConfigMaps("vorn-system").Get({}, "a");
  EXPECT_TRUE(cm.ok()) << cm.status();
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  close(out[0]);
  // A process killed by the signal itself would not count as exited, so this demands that the
  // server handles SIGTERM and returns 0 on its own.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace vorn::sandbox::kube
