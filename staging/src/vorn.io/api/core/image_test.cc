// Image-registry requests of both versions: no rules, and JSON names that
// differ from the declared ones.
#include <gtest/gtest.h>

#include "core/v1beta1/image.pb.h"
#include "core/v1beta2/image/image.pb.h"
#include "pkg/utils/protojson/codec.h"
#include "staging/src/vorn.io/api/core/test_cases.h"

namespace vorn::api::core {
namespace {

using testcases::ExpectRuleCases;
namespace v1 = vorn::io::api::core::v1beta1;
namespace v2 = vorn::io::api::core::v1beta2::image;
namespace protojson = vorn::utils::protojson;

// Both packages take the same rows, and none expects a failure. Negative pages and sizes pass
// validation, so code that uses these numbers cannot count on them being in range.
TEST(ImageRules, EveryRequestPasses) {
  for (const std::string package : {"vorn.io.api.core.v1beta1", "vorn.io.api.core.v1beta2.image"}) {
    ExpectRuleCases(package, {
                                 {"DetectCorvaleRequest", "", "", ""},
                                 {"ListRegistriesRequest", "page: -1 page_size: -1", "", ""},
                                 {"ListProjectsRequest", "", "", ""},
                                 {"ListRepositoriesRequest", "page: -3", "", ""},
                                 {"ListArtifactsRequest", "", "", ""},
                             });
  }
}

// Checks that underscored field names become camel case in both forms, and that the two versions
// read the same JSON differently.
TEST(ImageJson, OwnAndRestForms) {
  v1::ListRepositoriesRequest r;
  EXPECT_EQ(*protojson::Encode(r, protojson::Profile::kOwn), "{}");
  r.set_page_size(20);
  r.set_show_artifacts(true);
  EXPECT_EQ(*protojson::Encode(r, protojson::Profile::kOwn), R"({"pageSize":20,"showArtifacts":true})");
  // Unset fields are filled in around the two that were set, so the reader of a REST answer finds
  // an empty string or false and not a missing key.
  EXPECT_EQ(*protojson::Encode(r, protojson::Profile::kRest),
            R"({"cluster":"","namespace":"","registry":"","project":"","fuzzyName":"","page":0,"pageSize":20,)"
            R"("public":false,"showArtifacts":true})");

  v1::ListArtifactsRequest a1;
  v2::ListArtifactsRequest a2;
  // One text serves both versions. page_size is the declared name and fuzzyTagName the JSON name,
  // so both spellings are accepted in one document. workspaceId is known only to the v1beta2
  // message: v1beta1 skips it without an error, and it is gone when a1 is encoded again.
  const std::string json = R"({"page_size":3,"fuzzyTagName":"v1","workspaceId":9})";
  ASSERT_TRUE(protojson::Decode(json, protojson::Profile::kOwn, &a1).ok());
  ASSERT_TRUE(protojson::Decode(json, protojson::Profile::kOwn, &a2).ok());
  EXPECT_EQ(a1.page_size(), 3);
  EXPECT_EQ(a1.fuzzy_tag_name(), "v1");
  EXPECT_EQ(a2.page_size(), 3);
  EXPECT_EQ(a2.workspaceid(), 9);
  EXPECT_EQ(*protojson::Encode(a1, protojson::Profile::kOwn), R"({"pageSize":3,"fuzzyTagName":"v1"})");
  EXPECT_EQ(*protojson::Encode(a2, protojson::Profile::kOwn), R"({"pageSize":3,"fuzzyTagName":"v1","workspaceId":9})");

  // The v1beta2 request writes its workspace id as a plain number. The v1beta1 message has nothing
  // to write, so even the REST form, which includes unset fields, gives {}.
  v2::DetectCorvaleRequest detect;
  detect.set_workspaceid(1);
  EXPECT_EQ(*protojson::Encode(detect, protojson::Profile::kRest), R"({"workspaceId":1})");
  EXPECT_EQ(*protojson::Encode(v1::DetectCorvaleRequest(), protojson::Profile::kRest), "{}");
}

}  // namespace
}  // namespace vorn::api::core
