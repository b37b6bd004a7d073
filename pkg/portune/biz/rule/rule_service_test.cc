// The rule and rule-endpoint services of both API versions over the sandbox
// container-management service and a member cluster on loopback.
#include "pkg/integration/userresources/testing/fake_visible_resources.h"
#include "pkg/portune/biz/rule/rule_service.h"

#include <gtest/gtest.h>

#include <set>

#include "absl/strings/match.h"
#include "google/protobuf/text_format.h"
#include "pkg/portune/biz/edgeunit/edgeunit_fixture.h"
#include "pkg/portune/biz/nodegroup/testing/kubeedge_sandbox.h"
#include "pkg/portune/biz/rule/endpoint_annotation.h"
#include "pkg/portune/biz/rule/rule_endpoint_service.h"
#include "pkg/portune/service/core/v1alpha1/rule/rule_services.h"
#include "pkg/portune/service/core/v1alpha2/rule/rule_services.h"
#include "pkg/portune/testing/reach_step.h"

namespace vorn::portune::biz::rule {
namespace {

using kubeclient::Json;
namespace eu = edgeunit::testing;
namespace common = ::vorn::io::api::common::v1alpha1;

// Turns protobuf text format into a message. Malformed text marks the running test as failed but
// does not stop it, so the caller still gets back whatever was parsed up to that point.
template <class Msg>
Msg Parse(const std::string& text) {
  Msg m;
  // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and do not
  // compile in a function that returns a message.
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &m)) << text;
  return m;
}

// Gives the raw JSON of a stored endpoint. The empty properties object keeps it decodable; tests
// that need an unreadable endpoint overwrite that member with a string.
Json EndpointObject(const std::string& name, const std::string& type, const std::string& ns = "default") {
  return Json{{"apiVersion", "rules.kubeedge.io/v1"},
              {"kind", "RuleEndpoint"},
              {"metadata", {{"name", name}, {"namespace", ns}}},
              {"spec", {{"ruleEndpointType", type}, {"properties", Json::object()}}}};
}

// Gives the raw JSON of a stored rule. It already carries a "vorn.io/rule" annotation with the
// value "stale", so under a version whose annotation key is this one, a read that passed the
// stored value through instead of computing it would show "stale" and fail the comparison.
Json RuleObject(const std::string& name, const std::string& source, const std::string& target,
                const std::string& ns = "default") {
  return Json{{"apiVersion", "rules.kubeedge.io/v1"},
              {"kind", "Rule"},
              {"metadata", {{"name", name}, {"namespace", ns}, {"annotations", {{"vorn.io/rule", "stale"}}}}},
              {"spec",
               {{"source", source}, {"sourceResource", {{"path", "/a"}}}, {"target", target},
                {"targetResource", {{"topic", "t"}}}}}};
}

TEST(EndpointAnnotationTest, NamesEachSidesTypeAndWhereItRuns) {
  const EndpointTypes endpoints = {{"r", "rest"}, {"e", "eventbus"}, {"s", "servicebus"}, {"m", "mqtt"}, {"x", "<&>"}};
  struct Case {
    const char* source;
    const char* target;
    // The expected text by case: "rest" runs in the cloud, "eventbus" and "servicebus" at the
    // edge, and "mqtt" keeps its type with an empty location. A name missing from the map ("gone")
    // or an empty name leaves both fields of that side empty rather than failing.
    const char* json;
  } cases[] = {
      {"r", "e", R"({"sourcelocation":"cloud","sourcetype":"rest","targetlocation":"edge","targettype":"eventbus"})"},
      {"s", "r", R"({"sourcelocation":"edge","sourcetype":"servicebus","targetlocation":"cloud","targettype":"rest"})"},
      {"gone", "m", R"({"sourcelocation":"","sourcetype":"","targetlocation":"","targettype":"mqtt"})"},
      {"x", "", R"({"sourcelocation":"","sourcetype":"\u003c\u0026\u003e","targetlocation":"","targettype":""})"},
  };
  // The texts are compared byte for byte, so the order of the members and the absence of spaces
  // are part of what is checked, not just the values.
  for (const Case& c : cases) EXPECT_EQ(EndpointInfoJSON(endpoints, c.source, c.target), c.json) << c.source;
}

// Fixture shared by both API versions. Pair supplies the rule messages (RM) and the endpoint
// messages (EM) of one version, and every test body is written against those two aliases. Tests
// build requests with Req and a caller with Caller, then call a service directly or, where access
// matters, by way of Through.
template <class Pair>
class RuleServicesTest : public ::testing::Test {
 protected:
  using RM = typename Pair::first_type;
  using EM = typename Pair::second_type;

  // Seeds three endpoints and three rules, then builds both services over the same cluster and the
  // same grants. Two details matter to later tests: "ep-rest" exists in two namespaces with
  // different types, and r2 names a source endpoint, "ep-none", that does not exist.
  void SetUp() override {
    ASSERT_TRUE(sandbox_.Start().ok());
    for (const Json& o : {EndpointObject("ep-rest", "rest"), EndpointObject("ep-bus", "eventbus"),
                          EndpointObject("ep-rest", "servicebus", "other"), RuleObject("r1", "ep-rest", "ep-bus"),
                          RuleObject("r2", "ep-none", "ep-bus"), RuleObject("r3", "ep-rest", "ep-bus", "other")}) {
      ASSERT_TRUE(sandbox_.Seed(o).ok());
    }
    workspaces_ = std::make_shared<integration::userresources::testing::FakeVisibleResources>();
    // Workspace 1 is granted the cluster as a whole and workspace 2 a single namespace of it. The
    // access tests rest on this contrast, so widening either grant changes what they prove.
    workspaces_->GrantCluster(1, nodegroup::testing::kCluster);
    workspaces_->GrantNamespace(2, nodegroup::testing::kCluster, "other");
    // Both services hold the same grants object as the fixture, so a test may add a grant after
    // SetUp and have it count in its later calls.
    rules_ = std::make_unique<RuleService<RM>>(sandbox_.Apiextensions(), workspaces_);
    endpoints_ = std::make_unique<RuleEndpointService<EM>>(sandbox_.Apiextensions(), workspaces_);
  }

  // Builds a request and names a workspace in it where the version has such a field. In the
  // unscoped version the workspace argument has no effect, so tests can pass it for both.
  template <class Request>
  Request Req(const std::string& text, int workspace = 1) {
    auto req = Parse<Request>(text);
    // This has to be if constexpr: the unscoped messages need not have set_workspaceid, and a
    // plain if would still have to compile the call.
    if constexpr (RM::kWorkspaceScoped) req.set_workspaceid(workspace);
    return req;
  }

  // The ids are one comma-separated string, so "2,3" is a caller belonging to two workspaces.
  CallContext Caller(const std::string& ids = "1") { return eu::CallOf({.workspace_ids = ids}); }

  // The call as both doors make it: the authorization step's reach, then
  // the service. `method`: "Rules/GetMsgRules".
  template <class Request, class Handler>
  absl::Status Through(CallContext& ctx, std::string_view method, const Request& req, Handler handler) {
    // The package in the full method name must match the version under test, so
    // "Rules/GetMsgRules" becomes "/vorn.io.api.core.v1alpha2.Rules/GetMsgRules" for the scoped
    // messages and the v1alpha1 name otherwise.
    const std::string full =
        std::string(RM::kWorkspaceScoped ? "/vorn.io.api.core.v1alpha2." : "/vorn.io.api.core.v1alpha1.").append(method);
    // The handler takes no arguments, so callers capture the same ctx and request that they pass
    // here. Capturing different ones would check one call and run another.
    return portune::testing::ThroughReach(ctx, *workspaces_, full, req, handler);
  }

  // What the cluster-wide lists of rules and endpoints show each caller
  // (workspace ids, the workspace a scoped call names, "namespace/name"s
  // seen), with the cluster's own total beside them.
  struct ShownInLists {
    std::string ids;
    int workspace;
    // A multiset, so that an object listed twice fails the comparison instead of being folded into
    // one entry.
    std::multiset<std::string> rules;
    std::multiset<std::string> endpoints;
  };
  // Runs both cluster-wide lists for each caller and compares the names seen. One total serves
  // rules and endpoints alike, so a test that seeds more objects has to add as many of one kind as
  // of the other.
  void ExpectClusterWideLists(const std::vector<ShownInLists>& cases, int total) {
    for (const ShownInLists& c : cases) {
      CallContext ctx = Caller(c.ids);
      // A page size of 10 is larger than the number of objects of either kind seeded by the tests
      // using this helper, so an object missing from the answer was filtered out and not pushed to
      // a later page.
      const auto rules_req =
          Req<typename RM::ListRuleRequest>(R"pb(cluster: "edge-1" page: 1 page_size: 10)pb", c.workspace);
      typename RM::ListRuleResponse rules;
      // A failed ASSERT here leaves this helper, skipping the remaining cases, but the test that
      // called it carries on.
      ASSERT_TRUE(Through(ctx, "Rules/ListAllMsgRules", rules_req, [&] {
                    return rules_->ListAllMsgRules(ctx, rules_req, rules);
                  }).ok()) << c.ids;
      const auto endpoints_req =
          Req<typename EM::ListRuleEndpointRequest>(R"pb(cluster: "edge-1" page: 1 page_size: 10)pb", c.workspace);
      typename EM::ListRuleEndpointResponse endpoints;
      ASSERT_TRUE(Through(ctx, "RuleEndpoints/ListAllMsgRuleEndpoints", endpoints_req, [&] {
                    return endpoints_->ListAllMsgRuleEndpoints(ctx, endpoints_req, endpoints);
                  }).ok()) << c.ids;
      std::multiset<std::string> seen_rules, seen_endpoints;
      for (const auto& r : rules.items()) seen_rules.insert(r.metadata().namespace_() + "/" + r.metadata().name());
      for (const auto& e : endpoints.items()) seen_endpoints.insert(e.metadata().namespace_() + "/" + e.metadata().name());
      EXPECT_EQ(seen_rules, c.rules) << c.ids;
      EXPECT_EQ(seen_endpoints, c.endpoints) << c.ids;
      // The total is the same for every caller although the items differ: with the SetUp objects,
      // workspace 2 sees one rule beside a total of 3.
      EXPECT_EQ(rules.pagination().total(), total) << c.ids;
      EXPECT_EQ(endpoints.pagination().total(), total) << c.ids;
    }
  }

  static std::string Info(const typename RM::Rule& rule) {
    auto it = rule.metadata().annotations().find(RM::kAnnotationKey);
    return it == rule.metadata().annotations().end() ? "<none>" : it->second;
  }

  // Declared first so that it is destroyed last: the services below were built on its client and
  // must go before it.
  nodegroup::testing::KubeEdgeSandbox sandbox_;
  std::shared_ptr<integration::userresources::testing::FakeVisibleResources> workspaces_;
  std::unique_ptr<RuleService<RM>> rules_;
  std::unique_ptr<RuleEndpointService<EM>> endpoints_;
};

using Versions = ::testing::Types<
    std::pair<service::core::v1alpha1::RuleMessages, service::core::v1alpha1::RuleEndpointMessages>,
    std::pair<service::core::v1alpha2::RuleMessages, service::core::v1alpha2::RuleEndpointMessages>>;
// Instantiates every TYPED_TEST below once for each pair, so an expectation that differs between
// versions has to be taken from RM or EM and not written out as a constant.
TYPED_TEST_SUITE(RuleServicesTest, Versions);

// Follows the annotation through a single get, a list of one namespace and a list of the whole
// cluster, all with a caller who holds the cluster.
TYPED_TEST(RuleServicesTest, ReadRulesCarryTheirEndpointsInTheVersionsAnnotation) {
  using RM = typename TestFixture::RM;
  CallContext ctx = this->Caller();
  typename RM::Rule rule;
  // The fixture is a dependent base class here, so its members need this->, and Req needs the
  // template keyword to be parsed as a template call.
  absl::Status st = this->rules_->GetMsgRules(
      ctx, this->template Req<typename RM::GetRuleRequest>(R"pb(cluster: "edge-1" namespace: "default" name: "r1")pb"),
      rule);
  ASSERT_TRUE(st.ok()) << st;
  // r1 lives in "default", where "ep-rest" has the type "rest". Had the lookup used the endpoint
  // of the same name in "other", the source would read "servicebus" at the edge.
  const std::string rest_to_bus =
      R"({"sourcelocation":"cloud","sourcetype":"rest","targetlocation":"edge","targettype":"eventbus"})";
  EXPECT_EQ(this->Info(rule), rest_to_bus);

  typename RM::ListRuleResponse list;
  ASSERT_TRUE(this->rules_->ListMsgRules(
      ctx, this->template Req<typename RM::ListRuleRequest>(R"pb(cluster: "edge-1" namespace: "default")pb"), list).ok());
  ASSERT_EQ(list.items_size(), 2);
  EXPECT_EQ(list.pagination().total(), 2);
  // Keyed by name so that the checks do not depend on the order in which the rules are listed.
  std::map<std::string, std::string> info;
  for (const auto& r : list.items()) info[r.metadata().name()] = this->Info(r);
  EXPECT_EQ(info["r1"], rest_to_bus);
  // A dangling endpoint name does not fail the read: r2 is still listed, with its source fields
  // empty and its target resolved as usual.
  EXPECT_EQ(info["r2"], R"({"sourcelocation":"","sourcetype":"","targetlocation":"edge","targettype":"eventbus"})");

  // Across namespaces the endpoint names clash; the later one listed wins.
  ASSERT_TRUE(this->rules_->ListAllMsgRules(
      ctx, this->template Req<typename RM::ListRuleRequest>(R"pb(cluster: "edge-1")pb"), list).ok());
  // The response object is reused and held two rules before this call, so 3 rather than 5 also
  // shows that a list replaces earlier content instead of appending to it.
  EXPECT_EQ(list.items_size(), 3);

  // An empty namespace of rules reads no endpoints.
  const size_t lists = this->sandbox_.CallCount("ListCustomResources");
  ASSERT_TRUE(this->rules_->ListMsgRules(
      ctx, this->template Req<typename RM::ListRuleRequest>(R"pb(cluster: "edge-1" namespace: "empty")pb"), list).ok());
  EXPECT_EQ(list.items_size(), 0);
  EXPECT_EQ(this->sandbox_.CallCount("ListCustomResources"), lists + 1);
}

// Creates an endpoint and a rule that uses it, looks at what was sent and stored, reads the rule
// back, then deletes both. The steps build on one another, so they cannot be reordered freely.
TYPED_TEST(RuleServicesTest, CreatedRulesAndEndpointsAreTheClustersAnswerWithoutAnnotation) {
  using RM = typename TestFixture::RM;
  using EM = typename TestFixture::EM;
  CallContext ctx = this->Caller();
  typename EM::RuleEndpoint endpoint;
  absl::Status st = this->endpoints_->CreateMsgRuleEndpoints(
      ctx,
      this->template Req<typename EM::CreateRuleEndpointRequest>(
          R"pb(cluster: "edge-1" namespace: "default" metadata { name: "ep-new" }
               spec { ruleEndpointType: "servicebus" properties { key: "service_port" value: "9000" } })pb"),
      endpoint);
  ASSERT_TRUE(st.ok()) << st;
  // The request carries no uid, so a filled one shows that the answer comes from the cluster and
  // is not an echo of the request.
  EXPECT_FALSE(endpoint.metadata().uid().empty());
  EXPECT_EQ(endpoint.spec().properties().at("service_port"), "9000");

  typename RM::Rule created;
  st = this->rules_->CreateMsgRules(
      ctx,
      this->template Req<typename RM::CreateRuleRequest>(
          R"pb(cluster: "edge-1" namespace: "default" metadata { name: "r-new" }
               spec { source: "ep-new" sourceResource { key: "path" value: "/x" } target: "ep-bus"
                      targetResource { key: "topic" value: "t" } })pb"),
      created);
  ASSERT_TRUE(st.ok()) << st;
  EXPECT_FALSE(created.metadata().uid().empty());
  // Creating does not compute the annotation; the same rule read back further down does carry it.
  EXPECT_EQ(this->Info(created), "<none>");
  // What was written: the message's own form, members in field order, no zero values.
  auto writes = this->sandbox_.Quarn().Journal().CallsOf("Apiextensions/CreateCustomResource");
  // Exactly two writes, one for each create above, in the order they were made. The objects seeded
  // in SetUp do not appear under this method.
  ASSERT_EQ(writes.size(), 2u);
  // The static_cast is unchecked and is valid because the journal was filtered by the create
  // method. The namespace given in the request is absent from the metadata written.
  EXPECT_EQ(static_cast<const apiext::CreateCustomResourceRequest&>(*writes[0].request).data(),
            R"({"apiVersion":"rules.kubeedge.io/v1","kind":"RuleEndpoint","metadata":{"name":"ep-new"},)"
            R"("spec":{"ruleEndpointType":"servicebus","properties":{"service_port":"9000"}}})");
  EXPECT_EQ(static_cast<const apiext::CreateCustomResourceRequest&>(*writes[1].request).data(),
            R"({"apiVersion":"rules.kubeedge.io/v1","kind":"Rule","metadata":{"name":"r-new"},)"
            R"("spec":{"source":"ep-new","sourceResource":{"path":"/x"},"target":"ep-bus","targetResource":{"topic":"t"}}})");
  // The same resource identifier serves both API versions: they differ in their messages, not in
  // where the rule is stored.
  Json stored = this->sandbox_.Stored(integration::crds::rule::v1alpha2::GetRuleGVR(), "default", "r-new");
  EXPECT_EQ(stored["spec"]["source"], "ep-new");
  // Checked on the stored object as well as on the answer, so a computed annotation cannot have
  // been written into the cluster unnoticed.
  EXPECT_FALSE(stored["metadata"].contains("annotations"));

  typename RM::Rule got;
  ASSERT_TRUE(this->rules_->GetMsgRules(
      ctx, this->template Req<typename RM::GetRuleRequest>(R"pb(cluster: "edge-1" namespace: "default" name: "r-new")pb"),
      got).ok());
  // Both sides are at the edge now: "ep-new" was created as a "servicebus" endpoint, so the lookup
  // sees endpoints made after SetUp.
  EXPECT_EQ(this->Info(got), R"({"sourcelocation":"edge","sourcetype":"servicebus","targetlocation":"edge","targettype":"eventbus"})");

  google::protobuf::Empty none;
  ASSERT_TRUE(this->rules_->DeleteMsgRules(
      ctx, this->template Req<typename RM::DeleteRuleRequest>(R"pb(cluster: "edge-1" namespace: "default" name: "r-new")pb"),
      none).ok());
  ASSERT_TRUE(this->endpoints_->DeleteMsgRuleEndpoints(
      ctx, this->template Req<typename EM::DeleteRuleEndpointRequest>(R"pb(cluster: "edge-1" namespace: "default" name: "ep-new")pb"),
      none).ok());
  st = this->rules_->GetMsgRules(
      ctx, this->template Req<typename RM::GetRuleRequest>(R"pb(cluster: "edge-1" namespace: "default" name: "r-new")pb"),
      got);
  EXPECT_EQ(st.code(), absl::StatusCode::kNotFound);
  // The wording differs between versions, so the prefix is built from RM::kRuleWord. Only the
  // start is compared, which leaves the cluster's own detail after it free to vary.
  EXPECT_TRUE(absl::StartsWith(st.message(), absl::StrCat("get ", RM::kRuleWord, " detail failed: rpc error: code = NotFound")))
      << st;
  // Deleting the endpoint a second time is an error and not a silent success, so a caller that
  // retries must expect NotFound.
  st = this->endpoints_->DeleteMsgRuleEndpoints(
      ctx, this->template Req<typename EM::DeleteRuleEndpointRequest>(R"pb(cluster: "edge-1" namespace: "default" name: "ep-new")pb"),
      none);
  EXPECT_EQ(st.code(), absl::StatusCode::kNotFound);
  EXPECT_TRUE(absl::StartsWith(st.message(), "delete ruleEndpoint failed: rpc error: code = NotFound")) << st;
}

TYPED_TEST(RuleServicesTest, AnUnreadableStoredEndpointFailsTheReadsThatNeedIt) {
  using RM = typename TestFixture::RM;
  using EM = typename TestFixture::EM;
  Json bad = EndpointObject("ep-bad", "rest");
  // A string where the message needs a map: the object can be stored, but it cannot be turned into
  // an endpoint message.
  bad["spec"]["properties"] = "not-a-map";
  ASSERT_TRUE(this->sandbox_.Seed(bad).ok());
  CallContext ctx = this->Caller();
  typename EM::ListRuleEndpointResponse endpoints;
  absl::Status st = this->endpoints_->ListMsgRuleEndpoints(
      ctx, this->template Req<typename EM::ListRuleEndpointRequest>(R"pb(cluster: "edge-1" namespace: "default")pb"),
      endpoints);
  EXPECT_EQ(st.code(), absl::StatusCode::kInternal);
  EXPECT_TRUE(absl::StartsWith(
      st.message(), "buildRuleEndpoint failed: rpc error: code = Internal desc = parse ruleendpoint detail failed: "))
      << st;
  // One bad endpoint fails the whole list, and none of the readable ones beside it are handed out
  // as a partial answer.
  EXPECT_EQ(endpoints.items_size(), 0);
  typename RM::Rule rule;
  // r1 does not refer to "ep-bad", yet reading it fails: the endpoints of the namespace are listed
  // together to build the type map, so one unreadable object is enough to stop the get.
  st = this->rules_->GetMsgRules(
      ctx, this->template Req<typename RM::GetRuleRequest>(R"pb(cluster: "edge-1" namespace: "default" name: "r1")pb"),
      rule);
  EXPECT_EQ(st.code(), absl::StatusCode::kInternal);
  EXPECT_TRUE(absl::StartsWith(st.message(),
                               "getEndpointMap failed: rpc error: code = Internal desc = quarnListRuleEndpoints failed: "))
      << st;
}

// Shows that the namespace is taken from each entry: r3 is deleted in "other", while the same name
// in "default" does not exist and is the one failure.
TYPED_TEST(RuleServicesTest, BatchDeletesRemoveEachEntryInItsOwnNamespace) {
  CallContext ctx = this->Caller();
  auto req = Parse<common::BatchResourceRequest>(
      R"pb(cluster: "edge-1" workspaceId: 1 dataList { id: "r1" namespace: "default" }
           dataList { id: "r3" namespace: "other" } dataList { id: "r3" namespace: "default" })pb");
  common::BatchResourceResponse resp;
  // The call itself succeeds although an entry fails; callers have to look at the counts and the
  // task results to learn about failures.
  ASSERT_TRUE(this->rules_->BatchDeleteMsgRules(ctx, req, resp).ok());
  EXPECT_EQ(resp.successnum(), 2);
  EXPECT_EQ(resp.failnum(), 1);
  // Three entries but one result: successes are counted and only the failure is listed.
  ASSERT_EQ(resp.taskresults_size(), 1);
  EXPECT_TRUE(absl::StartsWith(resp.taskresults(0).errmsg(), "rpc error: code = NotFound desc = delete rule failed: "));
  EXPECT_TRUE(this->sandbox_.Stored(integration::crds::rule::v1alpha2::GetRuleGVR(), "other", "r3").is_null());
  // The audit record names all the requested ids in request order, including the one that failed
  // and the repeated r3.
  EXPECT_EQ(ctx.override_audit->obj_ref->name, "r1,r3,r3");
  EXPECT_EQ(ctx.override_audit->obj_ref->resource, "rules");
  EXPECT_EQ(ctx.override_audit->obj_ref->api_group, "rules.kubeedge.io");
  EXPECT_EQ(ctx.override_audit->obj_ref->api_version, "v1");
  EXPECT_EQ(ctx.override_audit->verb, "BatchDelete");

  // A fresh context, so the audit record checked below can only come from the endpoint batch.
  CallContext ep_ctx = this->Caller();
  auto ep_req = Parse<common::BatchResourceRequest>(
      R"pb(cluster: "edge-1" workspaceId: 1 dataList { id: "ep-rest" namespace: "other" })pb");
  ASSERT_TRUE(this->endpoints_->BatchDeleteMsgRuleEndpoints(ep_ctx, ep_req, resp).ok());
  // The response was used for the rules batch too; a count of 1 and not 3 shows that it starts
  // anew for each batch.
  EXPECT_EQ(resp.successnum(), 1);
  EXPECT_EQ(ep_ctx.override_audit->obj_ref->resource, "ruleendpoints");
}

// Both versions check what a request names; the unscoped one asks about the
// caller's workspaces together (workspace 0 in its texts).
TYPED_TEST(RuleServicesTest, NamespacesOutsideTheWorkspaceAreRefusedBeforeAnyCall) {
  using RM = typename TestFixture::RM;
  using EM = typename TestFixture::EM;
  // The refusal text contains the workspace that was asked about, hence the value that depends on
  // the version.
  const std::string workspace = RM::kWorkspaceScoped ? "2" : "0";
  // Workspace 2 holds namespace "other" of the cluster, nothing else.
  CallContext ctx = this->Caller("2");
  typename RM::Rule rule;
  typename EM::ListRuleEndpointResponse endpoints;
  typename EM::RuleEndpoint endpoint;
  google::protobuf::Empty none;
  // The requests are named variables because each is used twice, once by the authorization step
  // and once inside the handler lambda.
  const auto get =
      this->template Req<typename RM::GetRuleRequest>(R"pb(cluster: "edge-1" namespace: "default" name: "r1")pb", 2);
  const auto del =
      this->template Req<typename RM::DeleteRuleRequest>(R"pb(cluster: "edge-1" namespace: "default" name: "r1")pb", 2);
  const auto create = this->template Req<typename EM::CreateRuleEndpointRequest>(
      R"pb(cluster: "edge-1" namespace: "default" metadata { name: "ep-x" })pb", 2);
  const auto list_other =
      this->template Req<typename EM::ListRuleEndpointRequest>(R"pb(cluster: "edge-2" namespace: "other")pb", 2);
  const auto list_across = this->template Req<typename EM::ListRuleEndpointRequest>(R"pb(cluster: "edge-2")pb", 2);
  // Names a namespace on the cluster-wide method, to show that it is checked there as well and
  // does not slip by because the method normally spans namespaces.
  const auto list_all_in =
      this->template Req<typename RM::ListRuleRequest>(R"pb(cluster: "edge-1" namespace: "default")pb", 2);
  typename RM::ListRuleResponse rules;
  // The calls run while this array is being initialised, one after another in the order written;
  // the loop below merely compares statuses already collected.
  struct Case {
    const char* what;
    absl::Status status;
    std::string text;
  } cases[] = {
      {"get", this->Through(ctx, "Rules/GetMsgRules", get, [&] { return this->rules_->GetMsgRules(ctx, get, rule); }),
       "cannot to access the default namespace in edge-1 clsuter"},
      {"delete",
       this->Through(ctx, "Rules/DeleteMsgRules", del, [&] { return this->rules_->DeleteMsgRules(ctx, del, none); }),
       "cannot to access the default namespace in edge-1 clsuter"},
      {"create", this->Through(ctx, "RuleEndpoints/CreateMsgRuleEndpoints", create, [&] {
         return this->endpoints_->CreateMsgRuleEndpoints(ctx, create, endpoint);
       }),
       "cannot to access the default namespace in edge-1 clsuter"},
      {"list in another cluster", this->Through(ctx, "RuleEndpoints/ListMsgRuleEndpoints", list_other, [&] {
         return this->endpoints_->ListMsgRuleEndpoints(ctx, list_other, endpoints);
       }),
       "cannot to access the edge-2 cluster in " + workspace + " workspace"},
      {"list across another cluster", this->Through(ctx, "RuleEndpoints/ListAllMsgRuleEndpoints", list_across, [&] {
         return this->endpoints_->ListAllMsgRuleEndpoints(ctx, list_across, endpoints);
       }),
       "cannot to access the edge-2 cluster in " + workspace + " workspace"},
      {"list across the cluster in a namespace not held",
       this->Through(ctx, "Rules/ListAllMsgRules", list_all_in,
                     [&] { return this->rules_->ListAllMsgRules(ctx, list_all_in, rules); }),
       "cannot to access the default namespace in edge-1 clsuter"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.status.code(), absl::StatusCode::kPermissionDenied) << c.what << ": " << c.status;
    // The full message is compared, so any change to its wording or spelling in the services shows
    // up here.
    EXPECT_EQ(c.status.message(), c.text) << c.what;
  }
  // Must stay ahead of the batches below, which do reach the cluster service and would leave calls
  // in the journal.
  EXPECT_TRUE(this->sandbox_.Quarn().Journal().CallsOf("").empty());

  // In a batch the entry outside the workspace fails alone, with that text.
  common::BatchResourceResponse resp;
  auto req = Parse<common::BatchResourceRequest>(
      R"pb(cluster: "edge-1" workspaceId: 2 dataList { id: "r1" namespace: "default" }
           dataList { id: "r3" namespace: "other" })pb");
  // The step lets the batch through even though one of its namespaces is not held; the refusal
  // happens per entry, inside the service.
  ASSERT_TRUE(this->Through(ctx, "Rules/BatchDeleteMsgRules", req, [&] {
                    return this->rules_->BatchDeleteMsgRules(ctx, req, resp);
                  }).ok());
  EXPECT_EQ(resp.successnum(), 1);
  ASSERT_EQ(resp.taskresults_size(), 1);
  EXPECT_EQ(resp.taskresults(0).id(), "r1");
  EXPECT_EQ(resp.taskresults(0).errmsg(),
            "rpc error: code = PermissionDenied desc = cannot to access the default namespace in edge-1 clsuter");
  // The stored objects are checked as well as the counts: the refused r1 must still be there, and
  // the r3 that was allowed must be gone.
  EXPECT_FALSE(this->sandbox_.Stored(integration::crds::rule::v1alpha2::GetRuleGVR(), "default", "r1").is_null());
  EXPECT_TRUE(this->sandbox_.Stored(integration::crds::rule::v1alpha2::GetRuleGVR(), "other", "r3").is_null());

  auto ep_req = Parse<common::BatchResourceRequest>(
      R"pb(cluster: "edge-1" workspaceId: 2 dataList { id: "ep-rest" namespace: "default" }
           dataList { id: "ep-rest" namespace: "other" })pb");
  ASSERT_TRUE(this->Through(ctx, "RuleEndpoints/BatchDeleteMsgRuleEndpoints", ep_req, [&] {
                    return this->endpoints_->BatchDeleteMsgRuleEndpoints(ctx, ep_req, resp);
                  }).ok());
  EXPECT_EQ(resp.successnum(), 1);
  ASSERT_EQ(resp.taskresults_size(), 1);
  EXPECT_EQ(resp.taskresults(0).errmsg(),
            "rpc error: code = PermissionDenied desc = cannot to access the default namespace in edge-1 clsuter");
  // "ep-rest" exists in both namespaces, so this shows that the one success counted above did not
  // remove the wrong copy.
  EXPECT_FALSE(this->sandbox_.Stored(RuleEndpointGvr(), "default", "ep-rest").is_null());
}

// A batch entry is the single delete with workspace 0: the caller's
// workspaces together reach it, whichever workspace the batch names.
TYPED_TEST(RuleServicesTest, BatchEntriesAreJudgedInAllTheCallersWorkspaces) {
  // Added after the services were built. "default" is now reachable through workspace 3 and
  // "other" through workspace 2, so no single workspace of the caller covers both entries.
  this->workspaces_->GrantNamespace(3, nodegroup::testing::kCluster, "default");
  CallContext ctx = this->Caller("2,3");
  const auto req = Parse<common::BatchResourceRequest>(
      R"pb(cluster: "edge-1" workspaceId: 2 dataList { id: "r1" namespace: "default" }
           dataList { id: "r3" namespace: "other" })pb");
  common::BatchResourceResponse resp;
  ASSERT_TRUE(this->Through(ctx, "Rules/BatchDeleteMsgRules", req, [&] {
                    return this->rules_->BatchDeleteMsgRules(ctx, req, resp);
                  }).ok());
  // Judged by the batch's workspace 2 alone, r1 would be refused and this would be 1. It is 2
  // because workspace 3 accounts for "default".
  EXPECT_EQ(resp.successnum(), 2);
  EXPECT_EQ(resp.taskresults_size(), 0);
  EXPECT_TRUE(this->sandbox_.Stored(integration::crds::rule::v1alpha2::GetRuleGVR(), "default", "r1").is_null());
}

// The step asks nothing of a request naming no cluster: the namespace it
// names must still be held in one of the caller's clusters.
TYPED_TEST(RuleServicesTest, ARequestNamingNoClusterNeedsItsNamespaceHeldSomewhere) {
  using RM = typename TestFixture::RM;
  using EM = typename TestFixture::EM;
  // This caller holds just "other", so "default" is held in none of its clusters and each request
  // below has to be refused.
  CallContext ctx = this->Caller("2");
  const auto get = this->template Req<typename RM::GetRuleRequest>(R"pb(namespace: "default" name: "r1")pb", 2);
  const auto list = this->template Req<typename RM::ListRuleRequest>(R"pb(namespace: "default")pb", 2);
  const auto create = this->template Req<typename EM::CreateRuleEndpointRequest>(
      R"pb(namespace: "default" metadata { name: "ep-x" })pb", 2);
  typename RM::Rule rule;
  typename RM::ListRuleResponse rules;
  typename EM::RuleEndpoint endpoint;
  // A get, a list and a create go through the same check. They run in this order while the
  // initializer list is built, before the first comparison.
  for (absl::Status st : {
           this->Through(ctx, "Rules/GetMsgRules", get, [&] { return this->rules_->GetMsgRules(ctx, get, rule); }),
           this->Through(ctx, "Rules/ListMsgRules", list, [&] { return this->rules_->ListMsgRules(ctx, list, rules); }),
           this->Through(ctx, "RuleEndpoints/CreateMsgRuleEndpoints", create,
                         [&] { return this->endpoints_->CreateMsgRuleEndpoints(ctx, create, endpoint); }),
       }) {
    // Comparing whole statuses checks code and text at once. With no cluster to name, the text
    // speaks of the visible clusters in general.
    EXPECT_EQ(st, absl::PermissionDeniedError("cannot to access the default namespace in any visible clsuters"));
  }
  EXPECT_TRUE(this->sandbox_.Quarn().Journal().CallsOf("").empty());
}

// A list naming no namespace shows a caller whose grant is namespaces only
// those namespaces' objects; a whole cluster shows all. The paging stays
// the cluster's.
TYPED_TEST(RuleServicesTest, ClusterWideListsShowOnlyTheNamespacesReached) {
  // The tenant's row is the point of the test: it sees one object of each kind, while the total
  // stays at the 3 that the cluster holds.
  this->ExpectClusterWideLists({
      {"1", 1, {"default/r1", "default/r2", "other/r3"}, {"default/ep-bus", "default/ep-rest", "other/ep-rest"}},
      {"2", 2, {"other/r3"}, {"other/ep-rest"}},
                               },
                               3);
}

// A list answer that gives a rule and an endpoint of "default" the
// namespace "other" beside them (the sandbox's annotation): the caller
// granted "other" one by one does not see them, the whole cluster does.
TYPED_TEST(RuleServicesTest, ClusterWideListsShowObjectsByTheirOwnNamespaceWhateverQuarnGivesBesideThem) {
  Json rule = RuleObject("r4", "ep-rest", "ep-bus");
  Json endpoint = EndpointObject("ep-lies", "rest");
  // Iterates over pointers so that the annotation is set on the objects themselves before they are
  // seeded.
  for (Json* o : {&rule, &endpoint}) {
    (*o)["metadata"]["annotations"]["sandbox.quarn.io/listed-namespace"] = "other";
    ASSERT_TRUE(this->sandbox_.Seed(*o).ok());
  }
  // The total is 4, the three objects of each kind from SetUp plus the one added here. If
  // filtering trusted the namespace given beside the object, r4 and "ep-lies" would turn up in the
  // second row.
  this->ExpectClusterWideLists({
      {"1", 1, {"default/r1", "default/r2", "default/r4", "other/r3"},
       {"default/ep-bus", "default/ep-lies", "default/ep-rest", "other/ep-rest"}},
      {"2", 2, {"other/r3"}, {"other/ep-rest"}},
                               },
                               4);
}

// An endpoint that does not decode fails the cluster-wide rule and endpoint
// lists only of callers who may see it: one holding the cluster whole and
// an administrator; a caller granted another namespace gets its own.
TYPED_TEST(RuleServicesTest, AnEndpointThatDoesNotDecodeFailsOnlyTheListsOfCallersWhoMaySeeIt) {
  using RM = typename TestFixture::RM;
  using EM = typename TestFixture::EM;
  // A caller together with the workspace its scoped requests name. The administrator has no
  // workspace ids of its own but still names workspace 1.
  struct Who {
    const char* name;
    eu::Caller caller;
    int workspace;
  } whole{"whole", {.workspace_ids = "1"}, 1}, tenant{"namespace tenant", {.workspace_ids = "2"}, 2},
      admin{"administrator", {.admin = true}, 1};
  // The rows depend on their order, because the broken endpoints pile up in one sandbox. The
  // tenant passes while only "default" is broken and fails once "other" is broken too.
  struct Case {
    const char* broken_in;  // seeded before the case, beside those of the cases before it
    Who who;
    bool fails;
  } cases[] = {
      {"default", whole, true}, {"", tenant, false}, {"", admin, true},
      {"other", whole, true},   {"", tenant, true},  {"", admin, true},
  };
  for (const Case& c : cases) {
    // An empty string means that this row adds nothing and reuses what earlier rows seeded.
    if (*c.broken_in != '\0') {
      Json bad = EndpointObject("ep-bad", "rest", c.broken_in);
      bad["spec"]["properties"] = "not-a-map";
      ASSERT_TRUE(this->sandbox_.Seed(bad).ok());
    }
    // Adds the caller's name to any failure message until the end of this iteration, since several
    // rows run the same assertions.
    SCOPED_TRACE(c.who.name);
    CallContext ctx = eu::CallOf(c.who.caller);
    const auto rules_req = this->template Req<typename RM::ListRuleRequest>(R"pb(cluster: "edge-1" page: 1 page_size: 10)pb",
                                                                             c.who.workspace);
    typename RM::ListRuleResponse rules;
    absl::Status rules_st = this->Through(ctx, "Rules/ListAllMsgRules", rules_req,
                                          [&] { return this->rules_->ListAllMsgRules(ctx, rules_req, rules); });
    const auto endpoints_req = this->template Req<typename EM::ListRuleEndpointRequest>(
        R"pb(cluster: "edge-1" page: 1 page_size: 10)pb", c.who.workspace);
    typename EM::ListRuleEndpointResponse endpoints;
    absl::Status endpoints_st = this->Through(ctx, "RuleEndpoints/ListAllMsgRuleEndpoints", endpoints_req, [&] {
      return this->endpoints_->ListAllMsgRuleEndpoints(ctx, endpoints_req, endpoints);
    });
    // Both lists stop at the same bad object but at different stages: the rule list while building
    // its endpoint map, the endpoint list while converting its items.
    if (c.fails) {
      EXPECT_EQ(rules_st.code(), absl::StatusCode::kInternal) << rules_st;
      EXPECT_TRUE(absl::StartsWith(rules_st.message(), "getEndpointMap failed: ")) << rules_st;
      EXPECT_EQ(endpoints_st.code(), absl::StatusCode::kInternal) << endpoints_st;
      EXPECT_TRUE(absl::StartsWith(endpoints_st.message(), "buildRuleEndpoint failed: ")) << endpoints_st;
      continue;
    }
    ASSERT_TRUE(rules_st.ok()) << rules_st;
    ASSERT_TRUE(endpoints_st.ok()) << endpoints_st;
    // The one row that gets here is the tenant before "other" is broken, which is why the expected
    // names can be written out: r3 and "ep-rest", both in "other".
    ASSERT_EQ(rules.items_size(), 1);
    EXPECT_EQ(rules.items(0).metadata().name(), "r3");
    ASSERT_EQ(endpoints.items_size(), 1);
    EXPECT_EQ(endpoints.items(0).metadata().namespace_(), "other");
    EXPECT_EQ(endpoints.items(0).metadata().name(), "ep-rest");
  }
}

}  // namespace
}  // namespace vorn::portune::biz::rule
