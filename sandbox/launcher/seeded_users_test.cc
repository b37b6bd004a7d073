/*
 * Checks the report of DescribeAccess against the committed seed and against small seeds written
 * to temporary directories. The committed seed pins the exact line of each user, while the small
 * ones isolate one rule each: order by id, groups not counting as users, and workspaces left out
 * with a warning. The small seeds define no roles, so the roles named in them report as reading
 * only.
 */
#include "sandbox/launcher/seeded_users.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vorn::sandbox::launcher {
namespace {

namespace fs = std::filesystem;

// The committed seed: each user's line names the workspaces that hold it
// and how they hold edge-1, so a member or grant typed wrong shows here.
TEST(SeededUsersTest, TheCommittedSeedGivesEachUserItsGrantShape) {
  // Needs PORTUNE_SOURCE_DIR in the environment, naming the root of the source tree.
  auto access = DescribeAccess(std::string(std::getenv("PORTUNE_SOURCE_DIR")) + "/sandbox/seed/kube", SeededUsers());
  ASSERT_TRUE(access.ok()) << access.status();
  // The lines cover each way to hold a cluster, several holdings in one workspace, several
  // workspaces for one user, a workspace that holds nothing and a user without any grant. Text
  // changed in Holding or DescribeAccess has to be changed here too.
  const std::map<std::string, std::string> want = {
      {"admin", "platform role Admin: everything"},
      {"platform", "platform role platform-editor, reads and writes in every cluster"},
      {"user",
       "workspace 1 edge-team (edge-1 whole): workspace-viewer, reads; "
       "workspace 6 res-apps-team (edge-1/res-apps): workspace-viewer, reads"},
      {"whole", "workspace 11 whole-team (edge-1 whole): workspace-editor, reads and writes"},
      {"shared", "workspace 12 shared-team (edge-1 shared): workspace-editor, reads and writes"},
      {"tenant", "workspace 13 apps-team (edge-1/res-apps): workspace-editor, reads and writes"},
      {"mixed", "workspace 14 mixed-team (edge-1 whole, edge-1/res-apps): workspace-editor, reads and writes"},
      {"outsider", "workspace 15 other-team (edge-retired/default): workspace-editor, reads and writes"},
      {"split",
       "workspace 16 viewer-team (edge-1 whole): workspace-viewer, reads; "
       "workspace 17 editor-team (edge-1/res-apps): workspace-editor, reads and writes"},
      {"crossed",
       "workspace 6 res-apps-team (edge-1/res-apps): workspace-viewer, reads; "
       "workspace 13 apps-team (edge-1/res-apps): workspace-editor, reads and writes"},
      {"spread", "workspace 21 spread-team (edge-1/res-apps, edge-2/default): workspace-editor, reads and writes"},
      {"nobody", "nothing: no role, no workspace"},
      {"member",
       "workspace 40 member-whole (edge-1 whole): workspace-editor, reads and writes; "
       "workspace 41 member-apps (edge-1/res-apps): workspace-editor, reads and writes; "
       "workspace 42 member-retired (edge-retired/default): workspace-editor, reads and writes; "
       "workspace 43 member-empty (nothing): workspace-editor, reads and writes; "
       "workspace 44 looker-whole (edge-1 whole): workspace-member, reads; "
       "workspace 45 looker-apps (edge-1/res-apps): workspace-member, reads; "
       "workspace 46 looker-retired (edge-retired/default): workspace-member, reads; "
       "workspace 47 looker-empty (nothing): workspace-member, reads"},
  };
  // Compares the whole map, so a user added to SeededUsers fails here until its line is written
  // down.
  EXPECT_EQ(access->users, want);
  EXPECT_EQ(access->warnings, std::vector<std::string>{});
}

// The token key is the upper-cased name, so two names that differ only in case would collide even
// though the names themselves are distinct.
TEST(SeededUsersTest, NamesAndTokenKeysAreDistinct) {
  std::set<std::string> ids, keys;
  for (const SandboxUser& u : SeededUsers()) {
    EXPECT_TRUE(ids.insert(u.id).second) << u.id;
    // insert reports false for a value already present, which is how a duplicate shows up.
    EXPECT_TRUE(keys.insert(TokenEnvKey(u)).second) << u.name;
  }
  EXPECT_EQ(TokenEnvKey({"11", "whole", {}}), "TOKEN_WHOLE");
}

// Workspaces listed out of id order: each user still gets its own.
TEST(SeededUsersTest, EachUserKeepsItsOwnWorkspacesWhateverTheSeedsOrder) {
  // The test's own prefix and the process id keep its files apart from those of other tests and
  // runs.
  const fs::path dir = fs::temp_directory_path() / ("seeded-users-order-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Builds one Workspace document that holds a whole cluster. The id is quoted in the YAML because
  // it stands as a name, and members are passed as ready-made list items.
  auto workspace = [](int id, const std::string& alias, const std::string& cluster, const std::string& members) {
    return "kind: Workspace\nmetadata: {name: \"" + std::to_string(id) + "\"}\nspec: {alias: " + alias +
           "}\nstatus:\n  resources: [{resourceType: cluster, resourceName: " + cluster + "}]\n  authz: [" + members +
           "]\n";
  };
  auto member = [](const std::string& name) {
    return "{member_name: " + name + ", member_type: user, roles: [viewer]}";
  };
  // Across both files the documents are read as 14, 8, 12, 11 and must come out as 8, 11, 12, 14.
  // Neither the order within a file nor the order of the files is right on its own.
  std::ofstream(dir / "a.yaml") << workspace(14, "fourteen", "c14", member("mixed")) << "---\n"
                                << workspace(8, "eight", "c8", member("tenant"));
  // Workspace 12 has two members, so one workspace must reach the lines of both users.
  std::ofstream(dir / "b.yaml") << workspace(12, "twelve", "c12", member("tenant") + ", " + member("shared"))
                                << "---\n"
                                << workspace(11, "eleven", "c11", member("tenant"));
  auto access = DescribeAccess(dir.string(), {{"14", "mixed", {}}, {"13", "tenant", {}}, {"12", "shared", {}}});
  // Removed before the assertions, since a failing ASSERT leaves the test at once.
  fs::remove_all(dir);
  ASSERT_TRUE(access.ok()) << access.status();
  // The tenant's entries run 8, 11, 12; sorting the ids as text would put 8 last.
  const std::map<std::string, std::string> want = {
      {"mixed", "workspace 14 fourteen (c14 whole): viewer, reads"},
      {"tenant",
       "workspace 8 eight (c8 whole): viewer, reads; workspace 11 eleven (c11 whole): viewer, reads; "
       "workspace 12 twelve (c12 whole): viewer, reads"},
      {"shared", "workspace 12 twelve (c12 whole): viewer, reads"},
  };
  EXPECT_EQ(access->users, want);
}

TEST(SeededUsersTest, AGroupMemberIsNoUserAndAnUnreadableSeedFails) {
  const fs::path dir = fs::temp_directory_path() / ("seeded-users-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The group carries the same name as the user asked about, so only member_type tells them apart.
  std::ofstream(dir / "ws.yaml") << "kind: Workspace\nmetadata: {name: \"7\"}\nspec: {alias: t}\n"
                                    "status: {authz: [{member_name: nobody, member_type: group, roles: [r]}]}\n";
  auto access = DescribeAccess(dir.string(), {{"4", "nobody", {}}});
  ASSERT_TRUE(access.ok()) << access.status();
  EXPECT_EQ(access->users.at("nobody"), "nothing: no role, no workspace");
  fs::remove_all(dir);
  // The directory is gone by now, and reading it fails even though no user is asked for.
  EXPECT_FALSE(DescribeAccess(dir.string(), {}).ok());
}

// A workspace whose name is no id is left out with a warning naming it, as
// portune leaves it out; the others are described.
TEST(SeededUsersTest, AWorkspaceNamedNoIdIsLeftOutAndTheRestDescribed) {
  const fs::path dir = fs::temp_directory_path() / ("seeded-users-names-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The alias is derived from the name, so the expected line shows which document it came from.
  auto workspace = [](const std::string& name, const std::string& member) {
    return "kind: Workspace\nmetadata: {name: \"" + name + "\"}\nspec: {alias: a-" + name +
           "}\nstatus: {authz: [{member_name: " + member + ", member_type: user, roles: [viewer]}]}\n";
  };
  // The valid workspace stands between two invalid ones, so reading must go on after the first is
  // left out. The name "8x" begins with a digit but is still no id, as the whole name must parse.
  std::ofstream(dir / "ws.yaml") << workspace("abc", "tenant") << "---\n"
                                 << workspace("7", "tenant") << "---\n"
                                 << workspace("8x", "mixed");
  auto access = DescribeAccess(dir.string(), {{"13", "tenant", {}}, {"14", "mixed", {}}});
  fs::remove_all(dir);
  ASSERT_TRUE(access.ok()) << access.status();
  // The only workspace of "mixed" is the one named "8x", so nothing remains for that user, while
  // "tenant" keeps workspace 7 and loses "abc".
  EXPECT_EQ(access->users, (std::map<std::string, std::string>{
                               {"tenant", "workspace 7 a-7 (nothing): viewer, reads"},
                               {"mixed", "nothing: no role, no workspace"},
                           }));
  // Warnings follow the order of the documents and give the file name without its directory. The
  // part after the colon is the message of ParseWorkspaceId.
  EXPECT_EQ(access->warnings,
            (std::vector<std::string>{
                R"(workspace "abc" of ws.yaml left out, as portune leaves it out: strconv.ParseInt: parsing "abc": invalid syntax)",
                R"(workspace "8x" of ws.yaml left out, as portune leaves it out: strconv.ParseInt: parsing "8x": invalid syntax)",
            }));
}

}  // namespace
}  // namespace vorn::sandbox::launcher
