// Config maps and secrets of both versions, and their raw-JSON handlers,
// over the sandbox container-management service and a member cluster on
// loopback.
#include "pkg/portune/biz/configresource/config_resource_service.h"

#include <gtest/gtest.h>

#include "absl/strings/match.h"
#include "google/protobuf/util/message_differencer.h"
#include "pkg/portune/biz/clusterresource/testing/member_fixture.h"
#include "pkg/portune/service/core/v1alpha1/resources/resource_messages.h"
#include "pkg/portune/service/core/v1alpha2/resources/resource_messages.h"
#include "pkg/utils/protojson/codec.h"

namespace vorn::portune::biz::configresource {
namespace {

using clusterresource::testing::CallerIn;
using clusterresource::testing::CoreMethod;
namespace v1 = ::vorn::io::api::core::v1alpha1;
namespace v2 = ::vorn::io::api::core::v1alpha2;

using V1 = service::core::v1alpha1::ResourceMessages;
using V2 = service::core::v1alpha2::ResourceMessages;

// Runs the config map and secret services of both versions against a sandbox cluster and checks
// what is sent, what is refused and what a caller gets back. Handlers called directly skip the
// authorization step, which suits setup and encoding checks; those called through Call meet that
// step first, so the tests of grants use it. Evidence comes from the statuses, from the requests
// and call counts the member records, and from the answers. The fixture starts the member and
// grants workspace 1 the cluster whole and workspace 2 the namespace apps.
class ConfigResourceTest : public clusterresource::testing::MemberClusterTest {
 protected:
  // Use it from a test body: the member is started in SetUp, after the fixture is constructed.
  std::shared_ptr<CoreClient> Core() { return member_.Clients().core_client; }
};

// Follows three secrets from the typed object to the JSON in the outgoing data field, then reads
// the last one back.
TEST_F(ConfigResourceTest, SecretsGoOutInTheirOwnJSONForm) {
  SecretService<V1> svc(Core(), workspaces_);
  CallContext ctx = CallerIn("", true);
  struct Case {
    const char* name;
    std::function<void(v1::Secret&)> fill;
    const char* want;
  } cases[] = {
      {"immutable false and empty type are written", [](v1::Secret& s) {
         // Setting a field to its default value still marks it as set, so both appear in the JSON;
         // the next case leaves them unset and they are absent.
         s.set_immutable(false);
         s.set_type("");
       }, R"({"metadata":{"name":"s1"},"immutable":false,"type":""})"},
      {"unset immutable and type are left out", [](v1::Secret&) {}, R"({"metadata":{"name":"s2"}})"},
      {"bytes in base64, keys in order", [](v1::Secret& s) {
         (*s.mutable_data())["b"] = std::string("\x00\xff", 2);
         (*s.mutable_data())["a"] = "hi";
         (*s.mutable_stringdata())["plain"] = "text";
         // The two bytes 00 ff become "AP8=" and "hi" becomes "aGk=". Key b is set before a, yet a
         // is written first. The explicit length 2 is needed because the first byte is zero and
         // would end the literal.
         s.set_type("Opaque");
       }, R"({"metadata":{"name":"s3"},"data":{"a":"aGk=","b":"AP8="},"stringData":{"plain":"text"},"type":"Opaque"})"},
  };
  // Numbers the secrets s1 to s3 and also equals the count of creates sent so far. The wanted
  // texts contain these names, so reordering the cases means renaming them.
  int n = 0;
  for (const Case& c : cases) {
    v1::CreateSecretRequest req;
    req.set_cluster("edge-1");
    req.set_namespace_("default");
    req.mutable_secret()->mutable_metadata()->set_name("s" + std::to_string(++n));
    c.fill(*req.mutable_secret());
    qcore::CreateSecretResponse resp;
    ASSERT_TRUE(svc.Create(ctx, req, resp).ok()) << c.name;
    auto sent = member_.Requests<qcore::CreateSecretRequest>("Core/CreateSecret");
    ASSERT_EQ(sent.size(), static_cast<size_t>(n));
    EXPECT_EQ(sent.back().data(), c.want) << c.name;
    // The namespace travels in its own request field; the wanted JSON shows that it is not copied
    // into the object's metadata.
    EXPECT_EQ(sent.back().namespace_(), "default");
  }
  // The stored secret reads back with its bytes, in base64 as quarn carries them.
  qcore::GetSecretRequest get;
  get.set_cluster("edge-1");
  get.set_namespace_("default");
  // The third case is the one with byte values.
  get.set_name("s3");
  qcore::Secret stored;
  ASSERT_TRUE(svc.Get(ctx, get, stored).ok());
  EXPECT_EQ(stored.data().at("b"), "AP8=");
}

// Walks one config map through create, update, list and delete with workspace-scoped requests. The
// steps depend on each other: the list expects the updated value, and the delete must leave the
// cluster empty.
TEST_F(ConfigResourceTest, WorkspaceScopedConfigMapsCheckTheNamespaceGrantedOneByOne) {
  ConfigMapService<V2> svc(Core(), workspaces_);
  v2::configmap::CreateConfigMapRequest create;
  create.set_cluster("edge-1");
  create.set_namespace_("apps");
  create.set_workspaceid(2);
  create.mutable_configmap()->mutable_metadata()->set_name("cm");
  (*create.mutable_configmap()->mutable_data())["k"] = "v";
  qcore::CreateConfigMapResponse created;
  // Called directly, so no grant is checked here; the checks on writes have their own test below.
  ASSERT_TRUE(svc.Create(As("2"), create, created).ok());

  v2::configmap::UpdateConfigMapRequest update;
  update.set_cluster("edge-1");
  update.set_namespace_("apps");
  update.set_name("cm");
  update.set_workspaceid(2);
  *update.mutable_configmap() = create.configmap();
  (*update.mutable_configmap()->mutable_data())["k"] = "w";
  qcore::UpdateConfigMapResponse updated;
  ASSERT_TRUE(svc.Update(As("2"), update, updated).ok());
  auto sent = member_.Requests<qcore::UpdateConfigMapRequest>("Core/UpdateConfigMap");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name(), "cm");
  // The object was copied from the create request and k changed from "v" to "w". The cluster,
  // namespace and workspace ID stay out of the JSON.
  EXPECT_EQ(sent[0].data(), R"({"metadata":{"name":"cm"},"data":{"k":"w"}})");

  // A workspace granted one namespace reaches no other; one that holds the
  // cluster whole reaches them all.
  v2::configmap::ListConfigMapsRequest list;
  list.set_cluster("edge-1");
  list.set_namespace_("default");
  list.set_workspaceid(2);
  qcore::ListConfigMapsResponse listed;
  const std::string list_configmaps = CoreMethod<V2>("ConfigMaps/ListConfigMaps");
  using Service = ConfigMapService<V2>;
  // The authorization step is expected to refuse: workspace 2 is granted apps, and the list names
  // default.
  absl::Status st = Call(As("2"), list_configmaps, svc, &Service::List, list, listed);
  EXPECT_EQ(st.code(), absl::StatusCode::kPermissionDenied);
  EXPECT_EQ(st.message(), "cannot to access the default namespace in edge-1 clsuter");
  // Taken after the refusal, so the increase of one below belongs to the permitted list alone.
  const size_t listed_before = member_.CallCount("Core/ListConfigMaps");
  list.set_workspaceid(1);
  EXPECT_TRUE(Call(As("1"), list_configmaps, svc, &Service::List, list, listed).ok());
  EXPECT_EQ(member_.CallCount("Core/ListConfigMaps"), listed_before + 1);
  // The cluster-wide list of a cluster held whole shows every namespace.
  v2::configmap::ListClusterConfigMapsRequest wide;
  wide.set_cluster("edge-1");
  wide.set_workspaceid(1);
  qcore::ListClusterConfigMapsResponse all;
  const std::string list_wide = CoreMethod<V2>("ConfigMaps/ListClusterConfigMaps");
  // A single item is expected, since cm in apps is the one config map created; its value "w" shows
  // that the update was stored.
  ASSERT_TRUE(Call(As("1"), list_wide, svc, &Service::ListCluster, wide, all).ok());
  ASSERT_EQ(all.items_size(), 1);
  EXPECT_EQ(all.items(0).data().at("k"), "w");

  v2::configmap::DeleteConfigMapRequest del;
  del.set_cluster("edge-1");
  del.set_namespace_("apps");
  del.set_name("cm");
  del.set_workspaceid(2);
  google::protobuf::Empty empty;
  // Removes the name set just above. The namespace is granted, so the call gets past the
  // authorization step and it is the handler's own name check that answers.
  del.clear_name();
  const std::string delete_configmap = CoreMethod<V2>("ConfigMaps/DeleteConfigMap");
  EXPECT_EQ(Call(As("2"), delete_configmap, svc, &Service::Delete, del, empty).message(), "configmap name invalid");
  // The missing name is caught before the client is used.
  EXPECT_EQ(member_.CallCount("Core/DeleteConfigMap"), 0u);
  del.set_name("cm");
  ASSERT_TRUE(Call(As("2"), delete_configmap, svc, &Service::Delete, del, empty).ok());
  // The response still holds the item of the earlier list, so a size of zero also shows that the
  // call replaces old contents.
  ASSERT_TRUE(Call(As("1"), list_wide, svc, &Service::ListCluster, wide, all).ok());
  EXPECT_EQ(all.items_size(), 0);
}

// Stores one secret in apps and one in default, then lists the cluster as different callers in
// both versions.
TEST_F(ConfigResourceTest, ClusterWideSecretListsShowOnlyGrantedNamespaces) {
  // Used for the setup and again below as the unscoped service whose lists are checked.
  SecretService<V1> writer(Core(), workspaces_);
  for (const char* ns : {"apps", "default"}) {
    v1::CreateSecretRequest req;
    req.set_cluster("edge-1");
    req.set_namespace_(ns);
    req.mutable_secret()->mutable_metadata()->set_name(std::string("s-") + ns);
    qcore::CreateSecretResponse resp;
    ASSERT_TRUE(writer.Create(As("", true), req, resp).ok());
  }
  auto names = [](const qcore::ListClusterSecretsResponse& resp) {
    std::vector<std::string> out;
    for (const auto& s : resp.items()) out.push_back(s.metadata().name());
    // Sorted because the order of the answer is not what is tested.
    std::sort(out.begin(), out.end());
    return out;
  };
  SecretService<V2> scoped(Core(), workspaces_);
  v2::secret::ListClusterSecretsRequest req2;
  req2.set_cluster("edge-1");
  req2.set_workspaceid(2);
  qcore::ListClusterSecretsResponse resp;
  // The scoped request names workspace 2 itself, so s-default has to be dropped.
  ASSERT_TRUE(Call(As("2"), CoreMethod<V2>("Secrets/ListClusterSecrets"), scoped, &SecretService<V2>::ListCluster, req2,
                   resp)
                  .ok());
  EXPECT_EQ(names(resp), std::vector<std::string>{"s-apps"});

  const std::string list_wide1 = CoreMethod<V1>("Secrets/ListClusterSecrets");
  qcore::ListClusterSecretsRequest req1;
  req1.set_cluster("edge-1");
  // This request has no workspace field, so the caller's own workspaces decide; with 2 alone the
  // result matches the scoped one.
  ASSERT_TRUE(Call(As("2"), list_wide1, writer, &SecretService<V1>::ListCluster, req1, resp).ok());
  EXPECT_EQ(names(resp), std::vector<std::string>{"s-apps"});
  // Workspace 1 holds the cluster whole, so adding it to the caller's list brings s-default back.
  ASSERT_TRUE(Call(As("1,2"), list_wide1, writer, &SecretService<V1>::ListCluster, req1, resp).ok());
  EXPECT_EQ(names(resp), (std::vector<std::string>{"s-apps", "s-default"}));
}

// A namespace grant must not narrow a whole-cluster grant held beside it, whether both sit in one
// workspace or come from two.
TEST_F(ConfigResourceTest, AClusterHeldWholeBesideANamespaceGrantShowsEveryNamespace) {
  // Workspace 4 holds both kinds of grant at once; 1 and 2 keep what SetUp gave them.
  workspaces_->Put(4, {{"cluster", "", "edge-1"}, {"cluster-namespace", "edge-1", "apps"}});
  ConfigMapService<V1> unscoped(Core(), workspaces_);
  ConfigMapService<V2> scoped(Core(), workspaces_);
  for (const char* ns : {"apps", "default"}) {
    v1::CreateConfigMapRequest req;
    req.set_cluster("edge-1");
    req.set_namespace_(ns);
    req.mutable_configmap()->mutable_metadata()->set_name(std::string("cm-") + ns);
    qcore::CreateConfigMapResponse resp;
    ASSERT_TRUE(unscoped.Create(As("4"), req, resp).ok());
  }
  auto names = [](const qcore::ListClusterConfigMapsResponse& resp) {
    std::vector<std::string> out;
    for (const auto& c : resp.items()) out.push_back(c.metadata().name());
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> both = {"cm-apps", "cm-default"};
  v2::configmap::ListClusterConfigMapsRequest req2;
  req2.set_cluster("edge-1");
  req2.set_workspaceid(4);
  qcore::ListClusterConfigMapsResponse resp;
  ASSERT_TRUE(Call(As("4"), CoreMethod<V2>("ConfigMaps/ListClusterConfigMaps"), scoped,
                   &ConfigMapService<V2>::ListCluster, req2, resp)
                  .ok());
  // Were the apps grant to win, cm-default would be missing here.
  EXPECT_EQ(names(resp), both);
  const std::string list_wide1 = CoreMethod<V1>("ConfigMaps/ListClusterConfigMaps");
  qcore::ListClusterConfigMapsRequest req1;
  req1.set_cluster("edge-1");
  ASSERT_TRUE(Call(As("4"), list_wide1, unscoped, &ConfigMapService<V1>::ListCluster, req1, resp).ok());
  EXPECT_EQ(names(resp), both);
  // Here a second workspace, 2, brings a namespace grant of its own, and the whole-cluster grant
  // of 4 still decides.
  ASSERT_TRUE(Call(As("2,4"), list_wide1, unscoped, &ConfigMapService<V1>::ListCluster, req1, resp).ok());
  EXPECT_EQ(names(resp), both);
}

// Three writes by a caller of workspace 2, each naming the ungranted namespace default in a
// different place, must end in the same refusal.
TEST_F(ConfigResourceTest, WritesCheckThePathsNamespaceAndTheObjectsInEveryVersion) {
  ConfigMapService<V1> unscoped(Core(), workspaces_);
  SecretService<V2> scoped(Core(), workspaces_);
  v1::CreateConfigMapRequest create;
  create.set_cluster("edge-1");
  create.mutable_configmap()->mutable_metadata()->set_name("cm");
  // The request's own namespace is left unset, so default is named by the object alone.
  create.mutable_configmap()->mutable_metadata()->set_namespace_("default");
  qcore::CreateConfigMapResponse created;
  v2::secret::UpdateSecretRequest update;
  update.set_cluster("edge-1");
  update.set_namespace_("apps");
  update.set_name("s");
  update.set_workspaceid(2);
  // The path's apps is granted and would pass by itself; the object's default must still cause a
  // refusal.
  update.mutable_secret()->mutable_metadata()->set_namespace_("default");
  qcore::UpdateSecretResponse updated;
  // A delete carries no object, so here the path's namespace is the one that is refused.
  qcore::DeleteConfigMapRequest del;
  del.set_cluster("edge-1");
  del.set_namespace_("default");
  del.set_name("cm");
  google::protobuf::Empty empty;
  // The three calls run while the list is built, before the loop body starts. The contexts from As
  // stay valid meanwhile, because a deque keeps references to its elements when it grows at the
  // end.
  for (const absl::Status& st :
       {Call(As("2"), CoreMethod<V1>("ConfigMaps/CreateConfigMap"), unscoped, &ConfigMapService<V1>::Create, create,
             created),
        Call(As("2"), CoreMethod<V2>("Secrets/UpdateSecret"), scoped, &SecretService<V2>::Update, update, updated),
        Call(As("2"), CoreMethod<V1>("ConfigMaps/DeleteConfigMap"), unscoped, &ConfigMapService<V1>::Delete, del,
             empty)}) {
    EXPECT_EQ(st.code(), absl::StatusCode::kPermissionDenied);
    EXPECT_EQ(st.message(), "cannot to access the default namespace in edge-1 clsuter");
  }
  // An empty journal shows that no refused write reached the cluster. It holds because this test
  // does no setup writes; adding one would break it.
  EXPECT_TRUE(member_.Quarn().Journal().Calls().empty());
}


// A door that takes its answer in its own form gets quarn's answer as it
// came, written in that form: the same text or message the parsed answer
// gives. A list narrowed to what the caller sees is read here instead.
TEST_F(ConfigResourceTest, AnswersReachEachDoorAsQuarnSentThemUnlessNarrowed) {
  ConfigMapService<V1> svc(Core(), workspaces_);
  for (const char* ns : {"apps", "default"}) {
    v1::CreateConfigMapRequest req;
    req.set_cluster("edge-1");
    req.set_namespace_(ns);
    // The labels below are set z before a, and one value has a two-byte UTF-8 character, so the
    // comparison covers key order and non-ASCII text too.
    req.mutable_configmap()->mutable_metadata()->set_name(std::string("cm-") + ns);
    (*req.mutable_configmap()->mutable_metadata()->mutable_labels())["z"] = "1";
    (*req.mutable_configmap()->mutable_metadata()->mutable_labels())["a"] = "h\xc3\xa9";
    (*req.mutable_configmap()->mutable_data())["k"] = "v";
    qcore::CreateConfigMapResponse resp;
    ASSERT_TRUE(svc.Create(As("", true), req, resp).ok());
  }
  using google::protobuf::util::MessageDifferencer;
  // The call with no door form, then with each door's.
  auto each_door = [&](const char* name, auto call, const auto& want_kept) {
    using Response = std::decay_t<decltype(want_kept)>;
    // The baseline: with no answer form set on the context, the handler fills the message itself.
    Response plain;
    ASSERT_TRUE(call(As("", true), plain).ok()) << name;
    // Without this an empty answer would make the comparisons below pass without proving anything.
    ASSERT_GT(plain.ByteSizeLong(), 0u) << name;

    Response rest_resp;
    domainobj::keys::RestText text{.form = domainobj::keys::AnswerForm::kRestText};
    // Points at the same message that is passed to the call below; keep the two together.
    text.response = &rest_resp;
    // A copy of the context, so setting answer does not touch the one kept by the fixture. The
    // callbacks copy it again, but the pointer still leads to text, which must outlive the call.
    CallContext rest_ctx = As("", true);
    rest_ctx.answer = &text;
    ASSERT_TRUE(call(rest_ctx, rest_resp).ok()) << name;
    // The text must equal the baseline message encoded with the REST profile, character for
    // character.
    EXPECT_EQ(text.whole, utils::protojson::Encode(plain, utils::protojson::Profile::kRest).value()) << name;
    // The answer is delivered in one place: once the door's form is filled, the message stays
    // empty.
    EXPECT_EQ(rest_resp.ByteSizeLong(), 0u) << name;

    Response grpc_resp;
    domainobj::keys::WireBytes wire;
    wire.response = &grpc_resp;
    CallContext grpc_ctx = As("", true);
    grpc_ctx.answer = &wire;
    ASSERT_TRUE(call(grpc_ctx, grpc_resp).ok()) << name;
    Response sent;
    // The bytes are parsed and compared as messages, because protobuf does not promise a fixed
    // order for map entries on the wire.
    ASSERT_TRUE(sent.ParseFromArray(wire.whole.data(), static_cast<int>(wire.whole.size()))) << name;
    EXPECT_TRUE(MessageDifferencer::Equals(sent, plain)) << name;
    EXPECT_EQ(grpc_resp.ByteSizeLong(), 0u) << name;
  };
  // Runs with a platform role, so nothing has to be narrowed and the answer can pass through as it
  // came.
  each_door("list of a namespace", [&](CallContext ctx, qcore::ListConfigMapsResponse& resp) {
    qcore::ListConfigMapsRequest req;
    req.set_cluster("edge-1");
    req.set_namespace_("apps");
    return svc.List(ctx, req, resp);
  }, qcore::ListConfigMapsResponse());
  // Covers the single-object path, which goes through ForwardRebuilt with kAsSent, unlike the
  // list.
  each_door("get", [&](CallContext ctx, qcore::ConfigMap& resp) {
    qcore::GetConfigMapRequest req;
    req.set_cluster("edge-1");
    req.set_namespace_("default");
    req.set_name("cm-default");
    return svc.Get(ctx, req, resp);
  }, qcore::ConfigMap());

  // Narrowed: the door's form is left empty and the message holds what the
  // caller sees.
  qcore::ListClusterConfigMapsRequest wide;
  wide.set_cluster("edge-1");
  qcore::ListClusterConfigMapsResponse resp;
  domainobj::keys::RestText text{.form = domainobj::keys::AnswerForm::kRestText};
  text.response = &resp;
  // Workspace 2 is granted apps alone, which forces the cluster-wide list to be narrowed.
  CallContext ctx = As("2");
  ctx.answer = &text;
  ASSERT_TRUE(Call(ctx, CoreMethod<V1>("ConfigMaps/ListClusterConfigMaps"), svc, &ConfigMapService<V1>::ListCluster,
                   wide, resp)
                  .ok());
  EXPECT_TRUE(text.whole.empty());
  // Two config maps are stored; the one in default is dropped, which leaves one.
  ASSERT_EQ(resp.items_size(), 1);
  EXPECT_EQ(resp.items(0).metadata().name(), "cm-apps");
}

}  // namespace
}  // namespace vorn::portune::biz::configresource
