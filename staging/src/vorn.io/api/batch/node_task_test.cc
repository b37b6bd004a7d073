// Node-task messages: the required metadata and spec of the create requests
// are their only rules; enum numbers without a name pass through unchanged.
#include <gtest/gtest.h>

#include "batch/v1alpha1/node_task_imagepull.pb.h"
#include "batch/v1alpha1/node_task_upgrade.pb.h"
#include "batch/v1alpha2/nodetask/nodetask_imagepull.pb.h"
#include "pkg/utils/protojson/codec.h"
#include "staging/src/vorn.io/api/core/enum_string.h"
#include "staging/src/vorn.io/api/core/test_cases.h"

namespace vorn::api::batch {
namespace {

using core::testcases::ExpectRuleCases;
namespace protojson = vorn::utils::protojson;
namespace v1 = ::vorn::io::api::batch::v1alpha1;
namespace v2 = ::vorn::io::api::batch::v1alpha2::nodetask;

TEST(NodeTaskRules, CreateRequestsNeedMetadataAndSpec) {
  // Pairs a proto package with a message name, since ImagePrePullJobCreateRequest exists in two
  // packages and has to be checked in both.
  struct Package {
    const char* name;
    const char* create;
  };
  for (const Package& p : {Package{"vorn.io.api.batch.v1alpha1", "ImagePrePullJobCreateRequest"},
                           Package{"vorn.io.api.batch.v1alpha1", "NodeUpgradeJobCreateRequest"},
                           Package{"vorn.io.api.batch.v1alpha2.nodetask", "ImagePrePullJobCreateRequest"}}) {
    const std::string type = p.create;
    const std::string metadata = "invalid " + type + ".Metadata: value is required";
    const std::string spec = "invalid " + type + ".Spec: value is required";
    // Metadata is checked before spec, so a request with neither reports metadata first and both
    // in the joined list. The rule asks for presence alone: an empty "metadata {}" or "spec {}"
    // satisfies it.
    ExpectRuleCases(p.name, {
                                {type, "edgeunit: \"e1\"", metadata, metadata + "; " + spec},
                                {type, "metadata {}", spec, ""},
                                {type, "spec {}", metadata, ""},
                                {type, "metadata {} spec {}", "", ""},
                            });
  }
  // Content that looks odd but breaks no rule: a concurrency of -1, the check item number 7, an
  // empty version, a page of -1, and a node state of 2, which has no name. checkItems is an enum
  // in the image job but a string in the upgrade job, hence the quoted "Disk".
  ExpectRuleCases("vorn.io.api.batch.v1alpha1",
                  {
                      {"ImagePrePullJobCreateRequest",
                       "metadata {} spec { imagePrePullTemplate { concurrency: -1 checkItems: 7 nodeNames: \"n\" "
                       "labelSelector {} } }",
                       "", ""},
                      {"NodeUpgradeJobCreateRequest", "metadata {} spec { checkItems: \"Disk\" version: \"\" }", "", ""},
                      {"ImagePrePullJobListResponse", "items { status { status { state: 2 } } } items {} pagination {}",
                       "", ""},
                      {"NodeUpgradeJobListRequest", "page: -1", "", ""},
                  });
}

TEST(NodeTaskRules, CreateRequestBodyWithNullMetadataStaysAbsent) {
  v1::ImagePrePullJobCreateRequest request;
  // JSON null leaves the field absent, while {} creates an empty message that counts as present.
  // The difference matters because the required rule looks at presence: this body still lacks its
  // metadata when it is validated.
  ASSERT_TRUE(protojson::DecodeRestBody(R"({"metadata":null,"spec":{}})", &request).ok());
  EXPECT_FALSE(request.has_metadata());
  EXPECT_TRUE(request.has_spec());
}

TEST(NodeTaskEnums, NamesAreTheResourcesOwnAndTwoHasNone) {
  // The cast is needed because the enum declares no constant for 2. EnumString then returns the
  // number as text.
  EXPECT_EQ(core::EnumString(static_cast<v1::NodeState>(2)), "2");
  EXPECT_EQ(core::EnumString(v1::rollingback), "rollingback");
  EXPECT_EQ(core::EnumString(v1::disk), "disk");
  EXPECT_EQ(core::EnumString(v2::imagestate_failed), "imagestate_failed");
  v1::CheckItem item;
  // Parsing by name is case-sensitive, so "disk" is found and "Disk" is not. That does not affect
  // the upgrade job's checkItems, where "Disk" is plain text.
  EXPECT_TRUE(v1::CheckItem_Parse("disk", &item));
  EXPECT_EQ(item, v1::disk);
  EXPECT_FALSE(v1::CheckItem_Parse("Disk", &item));
}

TEST(NodeTaskJson, TimesAreQuotedAndUnnamedStatesAreNumbers) {
  v1::ImagePrePullJobStatus status;
  // JSON numbers lose precision beyond 53 bits in many readers, so protobuf's JSON mapping writes
  // 64-bit integers as strings; the time keeps its quotes for that reason. The empty status list
  // is left out.
  status.set_time(1700000000);
  EXPECT_EQ(*protojson::Encode(status, protojson::Profile::kOwn), R"({"time":"1700000000"})");
  // The pointer refers to an element owned by status, so the changes made through it show up when
  // status is encoded, and it must not be deleted.
  auto* node = status.add_status();
  node->set_state(static_cast<v1::NodeState>(2));
  node->add_imagestatus()->set_state(v1::imagestate_failed);
  EXPECT_EQ(*protojson::Encode(status, protojson::Profile::kOwn),
            R"({"time":"1700000000","status":[{"state":2,"imageStatus":[{"state":"imagestate_failed"}]}]})");
  // Replaces the unnamed 2 with a named state on the same element. The image status added earlier
  // stays, and encoding the node alone gives the object without the surrounding list.
  node->set_state(v1::rollingback);
  EXPECT_EQ(*protojson::Encode(*node, protojson::Profile::kOwn),
            R"({"state":"rollingback","imageStatus":[{"state":"imagestate_failed"}]})");

  v1::NodeUpgradeJobStatus upgrade;
  // Only the version is set, so the state, still at its default, does not appear in the output.
  upgrade.set_currentversion("v1.15.0");
  EXPECT_EQ(*protojson::Encode(upgrade, protojson::Profile::kOwn), R"({"currentVersion":"v1.15.0"})");

  // Members the message lacks are skipped; a state name it lacks fails.
  v1::NodeUpgradeJobCreateRequest create;
  // The body has no metadata and still decodes: the required rule belongs to validation, not to
  // reading.
  ASSERT_TRUE(protojson::Decode(R"({"edgeunit":"e1","workspaceId":3,"spec":{"checkItems":["Disk"]}})",
                                protojson::Profile::kOwn, &create)
                  .ok());
  EXPECT_EQ(create.spec().checkitems(0), "Disk");
  v1::NodeUpgradeJobStatus bad;
  EXPECT_FALSE(protojson::Decode(R"({"state":"done"})", protojson::Profile::kOwn, &bad).ok());
}

}  // namespace
}  // namespace vorn::api::batch
