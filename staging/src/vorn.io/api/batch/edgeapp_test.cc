// The edge application model of both versions: presence of proto2 fields,
// required fields, the object form the member cluster stores, the REST form,
// and the oneof of the override preview.
#include <gtest/gtest.h>

#include <string>

#include "batch/v1alpha1/edgeapplicationrequest.pb.h"
#include "batch/v1alpha2/edgeapp/edgeapprequest.pb.h"
#include "pkg/utils/protojson/codec.h"
#include "staging/src/vorn.io/api/core/enum_string.h"
#include "pkg/utils/validate/validator.h"

namespace vorn::api::batch {
namespace {

namespace validate = vorn::utils::validate;
namespace protojson = vorn::utils::protojson;
namespace v1 = ::vorn::io::api::batch::v1alpha1;
namespace v2 = ::vorn::io::api::batch::v1alpha2::edgeapp;

// The fixture holds no state. It exists so that the typed suite can compile a test body once for
// V1 and once for V2, which means that an expectation written below has to hold for both versions
// with the same text.
template <class T>
class EdgeAppModel : public ::testing::Test {};
// The aliases here and in V2 carry the same names, so TypeParam::Overrider picks the message of
// the version under test. A name added to one struct and used in a test must be added to the other
// too, or the suite stops compiling.
struct V1 {
  using EdgeApplication = v1::EdgeApplication;
  using Overrider = v1::Overrider;
  using ImageOverrider = v1::ImageOverrider;
  using TargetNodeGroupInstance = v1::TargetNodeGroupInstance;
  using ListTargetNodeGroupsResponse = v1::ListTargetNodeGroupsResponse;
  using VerifyEdgeApplicationImageRequest = v1::VerifyEdgeApplicationImageRequest;
  using GetEdgeAppCheckResultRequest = v1::GetEdgeAppCheckResultRequest;
  // The proto package as descriptors spell it, with dots. It is needed where an error text holds a
  // full type name, the one expectation here that differs between the versions.
  static constexpr const char* kPackage = "vorn.io.api.batch.v1alpha1";
};
struct V2 {
  using EdgeApplication = v2::EdgeApplication;
  using Overrider = v2::Overrider;
  using ImageOverrider = v2::ImageOverrider;
  using TargetNodeGroupInstance = v2::TargetNodeGroupInstance;
  using ListTargetNodeGroupsResponse = v2::ListTargetNodeGroupsResponse;
  using VerifyEdgeApplicationImageRequest = v2::VerifyEdgeApplicationImageRequest;
  using GetEdgeAppCheckResultRequest = v2::GetEdgeAppCheckResultRequest;
  static constexpr const char* kPackage = "vorn.io.api.batch.v1alpha2.edgeapp";
};
using Versions = ::testing::Types<V1, V2>;
TYPED_TEST_SUITE(EdgeAppModel, Versions);

// Replicas has presence, so unset and 0 are different states. For unset, the kKube form drops the
// member and the kRest form writes null; after set_replicas(0) both write 0. Empty lists follow
// the same split: dropped in kKube, [] in kRest.
TYPED_TEST(EdgeAppModel, UnsetAndZeroReplicasDifferInEveryForm) {
  typename TypeParam::Overrider o;
  EXPECT_EQ(*protojson::Encode(o, protojson::Profile::kKube), "{}");
  EXPECT_EQ(*protojson::Encode(o, protojson::Profile::kRest),
            R"({"imageOverriders":[],"replicas":null,"envOverriders":[],"commandOverriders":[],"argsOverriders":[],"resourcesOverriders":[]})");
  o.set_replicas(0);
  EXPECT_EQ(*protojson::Encode(o, protojson::Profile::kKube), R"({"replicas":0})");
  EXPECT_EQ(*protojson::Encode(o, protojson::Profile::kRest),
            R"({"imageOverriders":[],"replicas":0,"envOverriders":[],"commandOverriders":[],"argsOverriders":[],"resourcesOverriders":[]})");
  // The value 0 is also what an unset field returns, so comparing replicas() would prove nothing
  // after the round trip. The presence bit is what has to survive both forms.
  for (auto profile : {protojson::Profile::kKube, protojson::Profile::kRest}) {
    typename TypeParam::Overrider back;
    ASSERT_TRUE(protojson::Decode(*protojson::Encode(o, profile), profile, &back).ok());
    EXPECT_TRUE(back.has_replicas());
  }
  // Copying must carry the presence bit as well; a copy that lost it would encode as {} or null
  // instead of 0.
  typename TypeParam::Overrider copy(o);
  EXPECT_TRUE(copy.has_replicas());

  typename TypeParam::EdgeApplication app;
  EXPECT_EQ(*protojson::Encode(app, protojson::Profile::kKube), "{}");
  EXPECT_EQ(*protojson::Encode(app, protojson::Profile::kRest),
            R"({"kind":null,"apiVersion":null,"metadata":null,"spec":null,"status":null})");
}

TYPED_TEST(EdgeAppModel, ObjectFormNamesEnumsAndReadsKeysWithoutCase) {
  typename TypeParam::ImageOverrider image;
  // An enum is accepted as a number on input and written back by name: operator 3 comes out as
  // "replace".
  ASSERT_TRUE(protojson::Decode(R"({"component":"Tag","operator":3,"value":"v2"})", protojson::Profile::kKube, &image)
                  .ok());
  EXPECT_EQ(*protojson::Encode(image, protojson::Profile::kKube), R"({"component":"Tag","operator":"replace","value":"v2"})");
  // Enum names are matched exactly, unlike member names: "Replace" fails although "replace" is the
  // name of 3. An empty string and a fraction fail too, rather than falling back to a default.
  for (const char* bad : {R"({"operator":"Replace"})", R"({"operator":""})", R"({"operator":1.5})"}) {
    typename TypeParam::ImageOverrider o;
    EXPECT_FALSE(protojson::Decode(bad, protojson::Profile::kKube, &o).ok()) << bad;
  }
  typename TypeParam::EdgeApplication app;
  // "Kind" with a capital still fills kind. The members "unknown" and "extra" are skipped without
  // an error, and the encoding further down shows that they are dropped, not carried along.
  ASSERT_TRUE(protojson::Decode(R"({"Kind":"EdgeApplication","apiVersion":"apps.kubeedge.io/v1alpha1",
      "spec":{"workloadScope":{"targetNodeGroups":[{"name":"g1","overriders":{"replicas":2,"unknown":1}}]},"extra":{}},
      "status":{"workloadStatus":[{"conditions":"Available","identifier":{"name":"d-g1"}}]}})",
                                protojson::Profile::kKube, &app)
                  .ok());
  EXPECT_EQ(app.kind(), "EdgeApplication");
  EXPECT_EQ(app.spec().workloadscope().targetnodegroups(0).overriders().replicas(), 2);
  // The cast to int lets one comparison serve both versions, whose enums are distinct C++ types.
  // The name "Available" stands for number 2.
  EXPECT_EQ(static_cast<int>(app.status().workloadstatus(0).conditions()), 2);
  EXPECT_EQ(*protojson::Encode(app, protojson::Profile::kKube),
            R"({"kind":"EdgeApplication","apiVersion":"apps.kubeedge.io/v1alpha1","spec":{"workloadScope":{"targetNodeGroups":[{"name":"g1","overriders":{"replicas":2}}]}},"status":{"workloadStatus":[{"conditions":"Available","identifier":{"name":"d-g1"}}]}})");
}

TYPED_TEST(EdgeAppModel, RequiredFieldsAreCheckedByEncodingNeverByValidation) {
  typename TypeParam::ListTargetNodeGroupsResponse list;
  // The row is left without its status on purpose; the other three members are set, so status is
  // the one the encoder has to complain about.
  auto* row = list.add_items();
  row->set_deploymentname("d-g1");
  row->set_nodegroupname("g1");
  row->set_replicas(1);
  const std::string kind = std::string(TypeParam::kPackage) + ".TargetNodeGroupInstance";
  typename TypeParam::VerifyEdgeApplicationImageRequest incomplete;
  // An empty element is enough to make the request incomplete, yet the validator has nothing to
  // report about it.
  incomplete.add_imageconfigurations();
  EXPECT_FALSE(validate::Validate(list).has_value());
  EXPECT_FALSE(validate::ValidateAll(*row).has_value());
  EXPECT_FALSE(validate::Validate(incomplete).has_value());
  // The error names the nested type that lacks the field, not the list being encoded. For V1 it
  // reads "proto: required field vorn.io.api.batch.v1alpha1.TargetNodeGroupInstance.status not
  // set".
  EXPECT_EQ(protojson::Encode(list, protojson::Profile::kRest).status().message(),
            "proto: required field " + kind + ".status not set");
  // The kKube form does not enforce required fields: the same row that fails in kRest is written
  // with status left out.
  EXPECT_EQ(*protojson::Encode(*row, protojson::Profile::kKube),
            R"({"deploymentName":"d-g1","nodeGroupName":"g1","replicas":1})");
  typename TypeParam::VerifyEdgeApplicationImageRequest verify;
  // Decoding in the kOwn form does enforce them, so an image configuration that has just its
  // component is refused.
  EXPECT_FALSE(protojson::Decode(R"({"imageConfigurations":[{"component":"Tag"}]})", protojson::Profile::kOwn, &verify)
                   .ok());
}

TYPED_TEST(EdgeAppModel, PreviewHoldsOneOverrideMember) {
  typename TypeParam::GetEdgeAppCheckResultRequest request;
  EXPECT_EQ(*protojson::Encode(request, protojson::Profile::kOwn), "{}");
  // Calling a mutable accessor of a oneof member selects it and clears the one held before, so
  // envs is gone as soon as images is touched. An empty member still counts as set and is written
  // as {}.
  request.mutable_envs();
  request.mutable_images();
  EXPECT_FALSE(request.has_envs());
  EXPECT_EQ(*protojson::Encode(request, protojson::Profile::kOwn), R"({"images":{}})");
  // The own JSON form lets the later member win.
  ASSERT_TRUE(protojson::Decode(R"({"type":"COMMAND","images":{},"commands":{}})", protojson::Profile::kOwn, &request)
                  .ok());
  EXPECT_TRUE(request.has_commands());
  EXPECT_EQ(*protojson::Encode(request, protojson::Profile::kOwn), R"({"type":"COMMAND","commands":{}})");
  // 9 has no name in the enum, so both the JSON form and EnumString fall back to the number.
  // Changing the type leaves the selected member, commands, in place.
  request.set_type(static_cast<decltype(request.type())>(9));
  EXPECT_EQ(*protojson::Encode(request, protojson::Profile::kOwn), R"({"type":9,"commands":{}})");
  EXPECT_EQ(core::EnumString(request.type()), "9");
  // Nothing ties the type to the member, and an incomplete member still validates.
  request.set_type(decltype(request.type())(2));
  // This switches the oneof from commands to images and adds an element with nothing set, while
  // the type stays 2.
  request.mutable_images()->add_imageconfigurations();
  EXPECT_FALSE(validate::ValidateAll(request).has_value());
}

}  // namespace
}  // namespace vorn::api::batch
