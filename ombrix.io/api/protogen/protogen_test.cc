// The global-management API files: what they register, their rules and their
// client stubs' wire paths.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "google/api/annotations.pb.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/util/json_util.h"
#include "pkg/utils/validate/validator.h"
#include "v1alpha1/batchaudit.grpc.pb.h"
#include "v1alpha1/group.grpc.pb.h"
#include "v1alpha1/user.grpc.pb.h"
#include "v1alpha1/workspace.grpc.pb.h"

namespace {

namespace pb = google::protobuf;
using vorn::utils::validate::Validate;
using vorn::utils::validate::ValidateAll;

const pb::FileDescriptor* File(const std::string& path) {
  return pb::DescriptorPool::generated_pool()->FindFileByName(path);
}

// Counts the message itself plus everything nested in it, at any depth. protoc turns each map
// field into a nested entry message, so a message with one map field and no other nested type
// gives 2.
int CountMessageTypes(const pb::Descriptor* d) {
  int n = 1;
  for (int i = 0; i < d->nested_type_count(); ++i) n += CountMessageTypes(d->nested_type(i));
  return n;
}

// Expected counts for one file. The gap between message_types and top_level_messages is the number
// of nested types: 89 - 83 = 6 for workspace.proto, and 49 - 48 = 1 for user.proto.
struct FileShape {
  std::string path;
  std::string package;
  int top_level_messages;
  int message_types;  // map entries included
  int enums;
  std::string service;
  int methods;
};

TEST(OmbrixProtoFiles, RegisterWithTheirShapes) {
  const std::vector<FileShape> shapes = {
      {"v1alpha1/workspace.proto", "v1alpha1.workspace", 83, 89, 5, "Workspace", 35},
      {"v1alpha1/user.proto", "v1alpha1.user", 48, 49, 0, "Users", 21},
      {"v1alpha1/group.proto", "v1alpha1.group", 26, 26, 0, "Group", 11},
      {"v1alpha1/batchaudit.proto", "v1alpha1.batchaudit", 2, 2, 0, "BatchAudits", 1},
  };
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.path);
    const pb::FileDescriptor* f = File(s.path);
    // Fatal, because the next lines dereference f. ASSERT leaves the whole test and not just this
    // round of the loop, so the files after a missing one go unchecked.
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->package(), s.package);
    EXPECT_EQ(f->message_type_count(), s.top_level_messages);
    int types = 0;
    for (int i = 0; i < f->message_type_count(); ++i) types += CountMessageTypes(f->message_type(i));
    EXPECT_EQ(types, s.message_types);
    EXPECT_EQ(f->enum_type_count(), s.enums);
    // Fatal as well: service(0) below is valid only if a service exists.
    ASSERT_EQ(f->service_count(), 1);
    EXPECT_EQ(f->service(0)->name(), s.service);
    EXPECT_EQ(f->service(0)->method_count(), s.methods);
  }
}

// Pins messages to their zero-based place in the file. Inserting or removing a message shifts
// those after it, which a count or a lookup by name would not pinpoint. Index 82 is the last of
// the 83 in workspace.proto and 47 the last of the 48 in user.proto.
TEST(OmbrixProtoFiles, MessagesStandAtTheirPositions) {
  struct Pos {
    std::string file;
    int index;
    std::string name;
  };
  const std::vector<Pos> positions = {
      {"v1alpha1/workspace.proto", 0, "Pagination"},
      {"v1alpha1/workspace.proto", 21, "ListMembersRolesByWorkspaceResponse"},
      {"v1alpha1/workspace.proto", 22, "FolderInfo"},
      {"v1alpha1/workspace.proto", 45, "ResourceInfo"},
      {"v1alpha1/workspace.proto", 62, "FolderListUsersRequest"},
      {"v1alpha1/workspace.proto", 70, "ListAvailableExclusiveResourcesByWorkspaceRequest"},
      {"v1alpha1/workspace.proto", 78, "MoverWorkspaceFolder"},
      {"v1alpha1/workspace.proto", 82, "ResourceQuotaTypeKey"},
      {"v1alpha1/user.proto", 2, "Pagination"},
      {"v1alpha1/user.proto", 20, "Group"},
      {"v1alpha1/user.proto", 38, "ResetUserMFARequest"},
      {"v1alpha1/user.proto", 47, "GetUserCertifyInfoResponse"},
  };
  for (const auto& p : positions) {
    EXPECT_EQ(File(p.file)->message_type(p.index)->name(), p.name) << p.file << " " << p.index;
  }
  // Map entry messages are named by protoc after the field in camel case plus "Entry", so finding
  // QuotaHardEntry shows that quota_hard is still a map.
  EXPECT_NE(pb::DescriptorPool::generated_pool()->FindMessageTypeByName(
                "v1alpha1.workspace.UpdateQuotaCheckRequest.QuotaHardEntry"),
            nullptr);
  EXPECT_NE(pb::DescriptorPool::generated_pool()->FindMessageTypeByName(
                "v1alpha1.user.ListUsersSSHPublicKeysResponse.ValuesEntry"),
            nullptr);
}

TEST(OmbrixProtoFiles, MethodsCarryTheirRoutes) {
  struct Route {
    std::string method;  // full name
    std::string verb;
    std::string path;
    // "*" takes the request fields not bound by the path from the HTTP body; empty means that no
    // body is read. AddUserToGroup is a post without a body, since its path carries both ids.
    std::string body;
  };
  const std::vector<Route> routes = {
      {"v1alpha1.workspace.Workspace.UnbindResourceFromWorkspace", "put",
       "/apis/ombrix.io/v1alpha1/workspaces/{workspace_id}/unbind-resource", "*"},
      {"v1alpha1.workspace.Workspace.ListWorkspaceShareResourceQuotaTypes", "get",
       "/apis/ombrix.io/v1alpha1/workspaces/{workspace_id}/sharedresource/{resource_name}/quota-types", ""},
      {"v1alpha1.workspace.Workspace.UpdateQuotaCheck", "post", "/apis/ombrix.io/v1alpha1/update-quota-check", "*"},
      {"v1alpha1.user.Users.CreateUserAccessToken", "post", "/apis/ombrix.io/v1alpha1/users/{id}/accesstoken", "*"},
      {"v1alpha1.group.Group.AddUserToGroup", "post", "/apis/ombrix.io/v1alpha1/groups/{id}/members/{user_id}", ""},
      {"v1alpha1.batchaudit.BatchAudits.BatchInsertAudits", "post", "/apis/ombrix.io/v1alpha1/audits/batch", "*"},
  };
  for (const auto& r : routes) {
    SCOPED_TRACE(r.method);
    const pb::MethodDescriptor* m = pb::DescriptorPool::generated_pool()->FindMethodByName(r.method);
    ASSERT_NE(m, nullptr);
    const google::api::HttpRule& rule = m->options().GetExtension(google::api::http);
    std::string path;
    // The verbs share a oneof, and reading an arm that is not set returns an empty string. A
    // method bound to another verb thus leaves the path empty and fails the comparison, so the
    // verb needs no check of its own.
    if (r.verb == "get") path = rule.get();
    if (r.verb == "put") path = rule.put();
    if (r.verb == "post") path = rule.post();
    EXPECT_EQ(path, r.path);
    EXPECT_EQ(rule.body(), r.body);
  }
  // The counterpart of the table: this method must exist but carry no HTTP rule, so adding a route
  // to it makes the test fail.
  const auto* grpc_only = pb::DescriptorPool::generated_pool()->FindMethodByName("v1alpha1.user.Users.GetUserCertifyInfo");
  ASSERT_NE(grpc_only, nullptr);
  EXPECT_FALSE(grpc_only->options().HasExtension(google::api::http));
}

// Gives the text of the error that Validate reports, or "" if the message passes, so that a test
// can compare both outcomes with one EXPECT_EQ.
std::string FirstError(const pb::Message& m) {
  auto e = Validate(m);
  return e ? e->Error() : "";
}
// Same convention for ValidateAll, which collects the violations instead of reporting one; the
// expected texts join them with "; ".
std::string AllErrors(const pb::Message& m) {
  auto e = ValidateAll(m);
  return e ? e->Error() : "";
}

// Mostly starts from default messages, where numbers are 0 and strings empty, and then sets just
// enough fields to isolate one rule. The texts are compared whole, so the wording and order of the
// violations are pinned too.
TEST(OmbrixProtoRules, WorkspaceMessages) {
  using namespace v1alpha1::workspace;
  GetWorkspaceRequest get;
  EXPECT_EQ(FirstError(get), "invalid GetWorkspaceRequest.WorkspaceId: value must be greater than 0");
  // With a single violation both modes give the same text, without a separator.
  EXPECT_EQ(AllErrors(get), "invalid GetWorkspaceRequest.WorkspaceId: value must be greater than 0");
  // A default delete request passes, unlike the get request above: its zero values break no rule.
  EXPECT_EQ(FirstError(DeleteWorkspaceRequest()), "");

  CreateWorkspaceRequest create;
  EXPECT_EQ(FirstError(create), "invalid CreateWorkspaceRequest.Alias: value length must be between 1 and 64 runes, inclusive");
  EXPECT_EQ(AllErrors(create),
            "invalid CreateWorkspaceRequest.Alias: value length must be between 1 and 64 runes, inclusive; "
            "invalid CreateWorkspaceRequest.ParentFolderId: value must be greater than 0");
  create.set_parent_folder_id(1);
  std::string alias;
  // Shows that the limit counts characters and not bytes: 64 characters of two bytes make 128
  // bytes and still pass a limit of 64.
  for (int i = 0; i < 64; ++i) alias += "\xc3\xa9";  // 64 two-byte characters
  create.set_alias(alias);
  EXPECT_EQ(FirstError(create), "");
  // One character past the limit, in plain ASCII.
  create.set_alias(std::string(65, 'a'));
  EXPECT_NE(FirstError(create), "");

  BindExclusiveResourceToWorkspaceRequest bind;
  EXPECT_EQ(FirstError(bind), "invalid BindExclusiveResourceToWorkspaceRequest.WorkspaceId: value must be greater than 0");
  // ResourceScope is missing from the list because it has only an upper limit, so an empty scope
  // is valid.
  EXPECT_EQ(AllErrors(bind),
            "invalid BindExclusiveResourceToWorkspaceRequest.WorkspaceId: value must be greater than 0; "
            "invalid BindExclusiveResourceToWorkspaceRequest.ResourceName: value length must be at least 1 runes; "
            "invalid BindExclusiveResourceToWorkspaceRequest.ResourceType: value length must be at least 1 runes");
  bind.set_workspace_id(1);
  bind.set_resource_name("c");
  bind.set_resource_type("cluster");
  // The two sides of the limit: 128 characters pass, 129 fail.
  bind.set_resource_scope(std::string(128, 's'));
  EXPECT_EQ(FirstError(bind), "");
  bind.set_resource_scope(std::string(129, 's'));
  EXPECT_EQ(FirstError(bind), "invalid BindExclusiveResourceToWorkspaceRequest.ResourceScope: value length must be at most 128 runes");

  UnbindResourceFromWorkspaceRequest unbind;
  unbind.set_workspace_id(1);
  unbind.set_resource_name("c");
  unbind.set_resource_type("cluster");
  // Well over the 128 that binding allows, yet accepted: the unbind request does not share that
  // limit.
  unbind.set_resource_scope(std::string(200, 's'));
  EXPECT_EQ(FirstError(unbind), "");

  UpdateQuotaCheckRequest check;
  // Here an empty scope is a violation, in contrast to the bind request above.
  EXPECT_EQ(AllErrors(check),
            "invalid UpdateQuotaCheckRequest.ResourceName: value length must be at least 1 runes; "
            "invalid UpdateQuotaCheckRequest.ResourceType: value length must be at least 1 runes; "
            "invalid UpdateQuotaCheckRequest.Gproduct: value length must be at least 1 runes; "
            "invalid UpdateQuotaCheckRequest.ResourceScope: value length must be at least 1 runes");

  BindSharedResourceAndSetQuotaHardToWorkspaceRequest bind_quota;
  // Setting the type leaves exactly the name and the workspace id to be reported.
  bind_quota.set_resource_type("cluster");
  EXPECT_EQ(AllErrors(bind_quota),
            "invalid BindSharedResourceAndSetQuotaHardToWorkspaceRequest.ResourceName: value length must be at least 1 runes; "
            "invalid BindSharedResourceAndSetQuotaHardToWorkspaceRequest.WorkspaceId: value must be greater than 0");

  FolderListUsersRequest users;
  // Page 0 is valid in this request, so only a negative page brings out its rule.
  // FolderListGroupsRequest below starts at page 1, and its default of 0 already fails. The two
  // also report page and page size in opposite order.
  users.set_page(-1);
  EXPECT_EQ(AllErrors(users),
            "invalid FolderListUsersRequest.PageSize: value must be greater than or equal to 1; "
            "invalid FolderListUsersRequest.Page: value must be greater than or equal to 0; "
            "invalid FolderListUsersRequest.FolderId: value must be greater than 0");
  FolderListGroupsRequest groups;
  EXPECT_EQ(AllErrors(groups),
            "invalid FolderListGroupsRequest.Page: value must be greater than or equal to 1; "
            "invalid FolderListGroupsRequest.PageSize: value must be greater than or equal to 1; "
            "invalid FolderListGroupsRequest.FolderId: value must be greater than 0");

  CreateFolderRequest folder;
  folder.set_alias("a");
  folder.set_parent_folder_id(1);
  // The name is deprecated but still checked.
  folder.GetReflection()->SetString(&folder, folder.GetDescriptor()->FindFieldByName("name"), std::string(65, 'n'));
  EXPECT_EQ(FirstError(folder), "invalid CreateFolderRequest.Name: value length must be at most 64 runes");

  ListFolderTreeResponse tree;
  // Puts an arbitrary number into an enum list one level down; validation of the response must let
  // it through.
  tree.mutable_folder_tree()->add_children()->add_permissions(static_cast<FolderPermission>(99));
  EXPECT_EQ(AllErrors(tree), "");
}

TEST(OmbrixProtoRules, UserAndGroupMessages) {
  {
    v1alpha1::user::ListUsersRequest r;
    // The page must be negative to fail, as its minimum is 0, while the unset page size of 0
    // already breaks its minimum of 1.
    r.set_page(-1);
    EXPECT_EQ(FirstError(r), "invalid ListUsersRequest.PageSize: value must be greater than or equal to 1");
    EXPECT_EQ(AllErrors(r),
              "invalid ListUsersRequest.PageSize: value must be greater than or equal to 1; "
              "invalid ListUsersRequest.Page: value must be greater than or equal to 0");
  }
  {
    v1alpha1::user::UpdateUserRequest r;
    EXPECT_EQ(FirstError(r), "");  // an empty e-mail is allowed
    // Capitals in the domain are accepted; the underscore tried next is not, and the reason
    // follows the rule's own text after " | caused by: ".
    r.set_email("ann@Example.COM");
    EXPECT_EQ(FirstError(r), "");
    r.set_email("ann@ex_ample.com");
    EXPECT_EQ(FirstError(r),
              "invalid UpdateUserRequest.Email: value must be a valid email address | caused by: "
              "hostname parts can only contain alphanumeric characters or hyphens, got \"_\"");
  }
  {
    v1alpha1::user::CheckUserEmailRequest r;
    // Compares only the beginning, which leaves the wording of the cause open. The rule sits on
    // the Username field, which has to hold an e-mail address; an empty one fails, unlike in
    // UpdateUserRequest.
    EXPECT_NE(FirstError(r).find("invalid CheckUserEmailRequest.Username: value must be a valid email address | caused by: "),
              std::string::npos);
  }
  {
    v1alpha1::user::DeleteUserAccessTokenRequest r;
    // The braced form is refused although the UUID inside it is well formed. The unset Aid fails
    // as well, so an empty string does not pass as a UUID.
    r.set_id("{6ba7b810-9dad-11d1-80b4-00c04fd430c8}");
    EXPECT_EQ(AllErrors(r),
              "invalid DeleteUserAccessTokenRequest.Id: value must be a valid UUID | caused by: invalid uuid format; "
              "invalid DeleteUserAccessTokenRequest.Aid: value must be a valid UUID | caused by: invalid uuid format");
    // Hex digits are accepted in either case.
    r.set_id("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
    r.set_aid("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    EXPECT_EQ(AllErrors(r), "");
  }
  {
    v1alpha1::user::ListUsersSSHPublicKeysRequest r;
    EXPECT_EQ(FirstError(r),
              "invalid ListUsersSSHPublicKeysRequest.UserIds: value must contain between 1 and 1000 items, inclusive");
    // 1001 ids are one too many, and the id at index 2 is malformed. That makes two violations,
    // the list's size first and then the item, so a wrong size does not stop the check of the
    // items.
    for (int i = 0; i < 1001; ++i) r.add_user_ids(i == 2 ? "bad" : "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    auto all = ValidateAll(r);
    ASSERT_TRUE(all);
    // Fatal, so that errors[1] below is never read past the end.
    ASSERT_EQ(all->errors.size(), 2u);
    EXPECT_EQ(all->errors[1].field, "UserIds[2]");
  }
  {
    v1alpha1::group::ListGroupRolesRequest r;
    r.set_id("g");
    r.set_page(1);
    r.set_page_size(1);
    // The empty string is itself a member of the allowed list. It shows in the message below as
    // the blank before the closing bracket: "[system custom ]".
    for (const char* ok : {"system", "custom", ""}) {
      r.set_type(ok);
      EXPECT_EQ(FirstError(r), "") << ok;
    }
    // Matching is case-sensitive, so a capital S is enough to fail.
    r.set_type("System");
    EXPECT_EQ(FirstError(r), "invalid ListGroupRolesRequest.Type: value must be in list [system custom ]");
  }
  {
    v1alpha1::group::CreateGroupRequest r;
    // One character past the limit of 255, while the unset name falls below its minimum of 1.
    r.set_description(std::string(256, 'd'));
    EXPECT_EQ(AllErrors(r),
              "invalid CreateGroupRequest.Name: value length must be between 1 and 64 runes, inclusive; "
              "invalid CreateGroupRequest.Description: value length must be at most 255 runes");
  }
}

TEST(OmbrixProtoJson, EnumsByNameAndUnknownNumbersKept) {
  v1alpha1::workspace::FolderTree tree;
  tree.add_permissions(v1alpha1::workspace::CreateFolder);
  tree.add_permissions(v1alpha1::workspace::GetFolder);
  std::string json;
  ASSERT_TRUE(pb::util::MessageToJsonString(tree, &json).ok());
  // Enum values appear by name and not by number, and the unset fields of the tree are not
  // printed.
  EXPECT_EQ(json, R"({"permissions":["CreateFolder","GetFolder"]})");

  v1alpha1::workspace::ResourceInfo info;
  // The cast stores a bare number in the enum field. Proto3 enums are open, so 7 has to survive
  // the binary round trip instead of turning into 0.
  info.set_cluster_status(static_cast<v1alpha1::workspace::ClusterStatus>(7));
  v1alpha1::workspace::ResourceInfo back;
  ASSERT_TRUE(back.ParseFromString(info.SerializeAsString()));
  EXPECT_EQ(static_cast<int>(back.cluster_status()), 7);
}

}  // namespace
