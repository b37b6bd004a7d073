// The seeded users through the real gateway on 127.0.0.1: each token speaks
// for its own user, whose workspaces and permission codes are the seed's, and
// the second member cluster answers the administrator like the first while
// no workspace user reaches it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "pkg/kubeclient/machinery/json.h"
#include "system/v1alpha1/types/types.pb.h"
#include "test/e2e/sandbox/sandbox_run.h"

namespace vorn::e2e {
namespace {

namespace fs = std::filesystem;
using kubeclient::Json;

// A body that is not JSON becomes an empty value rather than an exception from the parser, so the
// comparison that follows fails with the raw body in its message.
Json Body(const HttpAnswer& answer) { return Json::accept(answer.body) ? Json::parse(answer.body) : Json(); }

// Every permission code, in the order the service answers them.
Json AllCodes() {
  Json codes = Json::array();
  // The list comes from the generated enum in declaration order, so a code added to the enum
  // changes the expected answer without an edit here. The tests compare it as an array, where
  // order counts.
  const auto* e = ::vorn::io::api::system::v1alpha1::types::PermissionCode_descriptor();
  for (int i = 0; i < e->value_count(); ++i) codes.push_back(e->value(i)->name());
  return codes;
}

// All tests of the suite share one sandbox, started before the first and stopped after the last.
// They only send GET requests, but each leaves its traces in the journal that Calls reads, so a
// new test here must not call into edge-2.
class GrantShapesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps the folders of test runs side by side on one machine apart.
    dir_ = new fs::path(fs::temp_directory_path() / ("vorn-grant-shapes-e2e-" + std::to_string(::getpid())));
    run_ = new SandboxRun(dir_->string(), "--no-stewel");
  }
  static void TearDownTestSuite() {
    // The sandbox goes first: it works in this folder until it has stopped, and removing the
    // folder earlier would pull the files from under it.
    delete run_;
    fs::remove_all(*dir_);
    delete dir_;
  }
  void SetUp() override {
    // Checked before every test because the launch happens once for the suite: a failed start then
    // fails each test with the launcher's output instead of a row of confusing HTTP errors.
    ASSERT_TRUE(run_->Ready()) << run_->Output();
    ASSERT_EQ(run_->Env("REST_READY"), "true") << run_->Output();
  }

  static HttpAnswer Get(const std::string& path, const std::string& user) {
    return HttpCall("GET", run_->Env("REST_URL") + path, "", Token(user));
  }
  // The user's token as sandbox.env holds it: "whole" -> TOKEN_WHOLE.
  static std::string Token(const std::string& user) {
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    std::string upper = user;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return run_->Env("TOKEN_" + upper);
  }

  // An unreadable journal looks the same as an empty one. The second-cluster test is not fooled by
  // this, since it first expects exactly one call to be there.
  static std::vector<Json> Calls() {
    Json journal = Body(HttpCall("GET", run_->Env("QUARN_CONTROL_URL") + "/calls"));
    return journal.is_array() ? std::vector<Json>(journal.begin(), journal.end()) : std::vector<Json>{};
  }

  // Both are owned by the suite: SetUpTestSuite allocates them and TearDownTestSuite frees them.
  static fs::path* dir_;
  static SandboxRun* run_;
};
fs::path* GrantShapesTest::dir_ = nullptr;
SandboxRun* GrantShapesTest::run_ = nullptr;

// Each name serves three ways: as the TOKEN_ key once upper-cased, as the token's file name and as
// the entry in the launcher's report.
const std::vector<std::string> kUsers = {"admin", "user",    "whole",  "shared",   "tenant", "mixed",
                                         "outsider", "split", "crossed", "spread", "platform", "nobody"};

TEST_F(GrantShapesTest, EveryUserHasItsOwnTokenInBothPlaces) {
  std::set<std::string> seen;
  for (const std::string& u : kUsers) {
    const std::string token = Token(u);
    ASSERT_FALSE(token.empty()) << u;
    // insert reports false in second when an earlier user already brought the same token.
    EXPECT_TRUE(seen.insert(token).second) << u << " shares a token";
    std::ifstream file(*dir_ / "tokens" / (u + ".token"));
    // getline drops the line end, and a missing file leaves the line empty, which cannot equal the
    // token already checked to be non-empty.
    std::string line;
    std::getline(file, line);
    EXPECT_EQ(line, token) << u;
    // The launcher's report names each user.
    EXPECT_NE(run_->Output().find("\n  " + u + " "), std::string::npos) << u << "\n" << run_->Output();
  }
  // The administrator and the plain user also have their tokens under a second key, and both keys
  // must hold the same value.
  EXPECT_EQ(Token("admin"), run_->Env("ADMIN_TOKEN"));
  EXPECT_EQ(Token("user"), run_->Env("USER_TOKEN"));
}

TEST_F(GrantShapesTest, EachUserSeesTheWorkspacesTheSeedGivesIt) {
  const struct {
    std::string user;
    const char* items;  // null: refused
  } cases[] = {
      {"user", R"([{"id":1,"alias":"edge-team"},{"id":6,"alias":"res-apps-team"}])"},
      {"whole", R"([{"id":11,"alias":"whole-team"}])"},
      {"shared", R"([{"id":12,"alias":"shared-team"}])"},
      {"tenant", R"([{"id":13,"alias":"apps-team"}])"},
      {"mixed", R"([{"id":14,"alias":"mixed-team"}])"},
      {"outsider", R"([{"id":15,"alias":"other-team"}])"},
      {"split", R"([{"id":16,"alias":"viewer-team"},{"id":17,"alias":"editor-team"}])"},
      {"crossed", R"([{"id":6,"alias":"res-apps-team"},{"id":13,"alias":"apps-team"}])"},
      {"spread", R"([{"id":21,"alias":"spread-team"}])"},
      // A role that only shows the workspace shows it.
      {"member", R"([{"id":40,"alias":"member-whole"},{"id":41,"alias":"member-apps"},{"id":42,"alias":"member-retired"},
                     {"id":43,"alias":"member-empty"},{"id":44,"alias":"looker-whole"},{"id":45,"alias":"looker-apps"},
                     {"id":46,"alias":"looker-retired"},{"id":47,"alias":"looker-empty"}])"},
      // A platform role's workspace permission shows every workspace.
      {"platform", R"([{"id":1,"alias":"edge-team"},{"id":6,"alias":"res-apps-team"},{"id":11,"alias":"whole-team"},
                       {"id":12,"alias":"shared-team"},{"id":13,"alias":"apps-team"},{"id":14,"alias":"mixed-team"},
                       {"id":15,"alias":"other-team"},{"id":16,"alias":"viewer-team"},{"id":17,"alias":"editor-team"},
                       {"id":21,"alias":"spread-team"},
                       {"id":40,"alias":"member-whole"},{"id":41,"alias":"member-apps"},{"id":42,"alias":"member-retired"},
                       {"id":43,"alias":"member-empty"},{"id":44,"alias":"looker-whole"},{"id":45,"alias":"looker-apps"},
                       {"id":46,"alias":"looker-retired"},{"id":47,"alias":"looker-empty"}])"},
      {"nobody", nullptr},
  };
  for (const auto& c : cases) {
    HttpAnswer listed = Get("/apis/core.vorn.io/v1alpha2/workspaces", c.user);
    if (c.items == nullptr) {
      EXPECT_EQ(listed.status, 403) << c.user << ": " << listed.body;
      // The refusal must name the missing permission, so a 403 given for another reason fails
      // here.
      EXPECT_EQ(Body(listed)["message"], "the current user has no ombrix.workspace.get permission") << listed.body;
      continue;
    }
    ASSERT_EQ(listed.status, 200) << c.user << ": " << listed.body;
    // Whole arrays are compared, so an extra workspace, an extra member in an item or another
    // order fails too.
    EXPECT_EQ(Body(listed)["items"], Json::parse(c.items)) << c.user << ": " << listed.body;
  }
}

// A user without codes on a cluster still gets 200 with an empty list; only the user without any
// grant is refused with 403.
TEST_F(GrantShapesTest, PermissionCodesFollowTheRoleAndTheClusterAsked) {
  const Json all = AllCodes();
  const Json none = Json::array();
  const Json viewer = Json({"vorn_edgeunit_get", "vorn_edgenode_get", "vorn_edgeapp_get", "vorn_edgedevice_get"});
  const struct {
    std::string user;
    Json edge1, edge2;  // the codes asked with ?cluster=
  } cases[] = {
      {"user", viewer, none},   {"whole", all, none}, {"shared", all, none},
      {"tenant", all, none},    {"mixed", all, none}, {"outsider", none, none},
      {"platform", all, all},
  };
  for (const auto& c : cases) {
    // Each user is asked twice, once per cluster. For "user" that means the four get codes on
    // edge-1 and an empty list on edge-2.
    for (const auto& [cluster, want] : {std::pair{"edge-1", c.edge1}, std::pair{"edge-2", c.edge2}}) {
      HttpAnswer got = Get(std::string("/apis/system.vorn.io/v1alpha1/user-permissions?cluster=") + cluster, c.user);
      ASSERT_EQ(got.status, 200) << c.user << " " << cluster << ": " << got.body;
      // Holding every code does not make an administrator: "platform" has them all on both
      // clusters and still reports admin as false.
      EXPECT_EQ(Body(got)["admin"], false) << c.user;
      EXPECT_EQ(Body(got)["permissions"], want) << c.user << " " << cluster << ": " << got.body;
    }
  }
  HttpAnswer admin = Get("/apis/system.vorn.io/v1alpha1/user-permissions", "admin");
  ASSERT_EQ(admin.status, 200) << admin.body;
  EXPECT_EQ(Body(admin)["admin"], true);
  EXPECT_EQ(Body(admin)["permissions"], all);
  // In its own workspace the editor holds every code.
  HttpAnswer scoped = Get("/apis/system.vorn.io/v1alpha2/workspaces/13/user-permissions", "tenant");
  // Workspace 13 is apps-team, the one the listing test shows for "tenant".
  ASSERT_EQ(scoped.status, 200) << scoped.body;
  EXPECT_EQ(Body(scoped)["permissions"], all) << scoped.body;
  HttpAnswer nobody = Get("/apis/system.vorn.io/v1alpha1/user-permissions", "nobody");
  EXPECT_EQ(nobody.status, 403) << nobody.body;
}

TEST_F(GrantShapesTest, TheSecondClusterAnswersTheAdministratorAndNoWorkspaceUser) {
  HttpAnswer clusters = Get("/apis/core.vorn.io/v1alpha1/workspaces/clusters", "admin");
  ASSERT_EQ(clusters.status, 200) << clusters.body;
  EXPECT_EQ(Body(clusters)["clusterInfos"],
            Json::parse(R"([{"name":"edge-1","edgeUnitInstalled":false},{"name":"edge-2","edgeUnitInstalled":false}])"))
      << clusters.body;
  EXPECT_NE(run_->Output().find("member cluster   edge-2\n"), std::string::npos) << run_->Output();

  const std::string list = "/apis/core.vorn.io/v1alpha1/clusters/edge-2/namespaces/configmaps";
  HttpAnswer read = Get(list, "admin");
  ASSERT_EQ(read.status, 200) << read.body;
  // Collected as "namespace/name" in a set, so the order in which the service lists the config
  // maps does not matter.
  std::set<std::string> names;
  for (const auto& item : Body(read).value("items", Json::array())) {
    names.insert(item["metadata"].value("namespace", "") + "/" + item["metadata"].value("name", ""));
  }
  EXPECT_EQ(names, (std::set<std::string>{"default/far-settings", "res-apps/far-settings"})) << read.body;

  // The stand-in's journal holds the call into edge-2 as it does for edge-1;
  // the workspace users' calls there never leave portune.
  auto into_edge2 = [] {
    std::vector<std::string> methods;
    for (const Json& call : Calls()) {
      const Json request = call.value("request", Json::object());
      // Entries whose request is not an object are passed over, as value() works on objects only.
      if (request.is_object() && request.value("cluster", "") == "edge-2") methods.push_back(call.value("method", ""));
    }
    return methods;
  };
  // Exactly one call is expected, the administrator's read just above, which the gateway turned
  // into a single cluster-wide list.
  const std::vector<std::string> admin_calls = into_edge2();
  EXPECT_EQ(admin_calls, std::vector<std::string>{"/quarn.io.api.v1alpha1.Core/ListClusterConfigMaps"});
  // Both forms are tried, across all namespaces and in res-apps alone, where the administrator has
  // just seen a config map.
  for (const std::string u : {"user", "whole", "shared", "tenant", "mixed", "outsider"}) {
    HttpAnswer refused = Get(list, u);
    EXPECT_EQ(refused.status, 403) << u << ": " << refused.body;
    HttpAnswer named = Get("/apis/core.vorn.io/v1alpha1/clusters/edge-2/namespaces/res-apps/configmaps", u);
    EXPECT_EQ(named.status, 403) << u << ": " << named.body;
  }
  // The journal accumulates, so an unchanged list shows that none of the twelve refused requests
  // was passed on.
  EXPECT_EQ(into_edge2(), admin_calls);
}

}  // namespace
}  // namespace vorn::e2e
