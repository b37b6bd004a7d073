// Device-model messages: required metadata and spec, defined type and access
// mode of every property.
#include <gtest/gtest.h>

#include "core/v1beta1/devicemodel.pb.h"
#include "pkg/utils/protojson/codec.h"
#include "staging/src/vorn.io/api/core/enum_string.h"
#include "staging/src/vorn.io/api/core/test_cases.h"

namespace vorn::api::core {
namespace {

using testcases::ExpectRuleCases;
namespace v1 = vorn::io::api::core::v1beta1;
namespace protojson = vorn::utils::protojson;

// These two texts are the innermost cause of the failures below. Validation adds its wrappers in
// front of them and does not alter them.
const std::string kType = "invalid ModelProperty.Type: value must be one of the defined enum values";
const std::string kAccess = "invalid ModelProperty.AccessMode: value must be one of the defined enum values";

// A failure inside a nested message is reported from the outside in: each level adds its own field
// and "caused by: ", ending with the ModelProperty text. When type 7 and access mode 2 both fail
// under one spec, the collected form keeps a single chain of wrappers and joins the two causes by
// "; " at its end. An empty property passes, since 0 is a defined value of both enums, so in
// "properties {} properties { accessMode: 5 }" the report names index 1. DeviceModel itself
// requires neither metadata nor spec, but checks a spec that is present.
TEST(DeviceModelRules, EveryRuleWithItsText) {
  ExpectRuleCases(
      "vorn.io.api.core.v1beta1",
      {
          {"CreateDeviceModelRequest", "", "invalid CreateDeviceModelRequest.Metadata: value is required",
           "invalid CreateDeviceModelRequest.Metadata: value is required; "
           "invalid CreateDeviceModelRequest.Spec: value is required"},
          {"CreateDeviceModelRequest", "metadata {}", "invalid CreateDeviceModelRequest.Spec: value is required", ""},
          {"CreateDeviceModelRequest", "metadata {} spec {}", "", ""},
          {"UpdateDeviceModelRequest", "name: \"m\"", "invalid UpdateDeviceModelRequest.Metadata: value is required",
           "invalid UpdateDeviceModelRequest.Metadata: value is required; "
           "invalid UpdateDeviceModelRequest.Spec: value is required"},
          {"UpdateDeviceModelRequest", "spec {}", "invalid UpdateDeviceModelRequest.Metadata: value is required", ""},
          {"ModelProperty", "type: STREAM accessMode: ReadWrite", "", ""},
          {"ModelProperty", "type: 7", kType, ""},
          {"ModelProperty", "accessMode: 2", kAccess, ""},
          {"ModelProperty", "type: 7 accessMode: 2", kType, kType + "; " + kAccess},
          {"CreateDeviceModelRequest", "metadata {} spec { properties { type: 7 accessMode: 2 } }",
           "invalid CreateDeviceModelRequest.Spec: embedded message failed validation | caused by: "
           "invalid DeviceModelSpec.Properties[0]: embedded message failed validation | caused by: " + kType,
           "invalid CreateDeviceModelRequest.Spec: embedded message failed validation | caused by: "
           "invalid DeviceModelSpec.Properties[0]: embedded message failed validation | caused by: " + kType + "; " +
               kAccess},
          // Only failing elements are reported, with their index.
          {"UpdateDeviceModelRequest", "metadata {} spec { properties {} properties { accessMode: 5 } }",
           "invalid UpdateDeviceModelRequest.Spec: embedded message failed validation | caused by: "
           "invalid DeviceModelSpec.Properties[1]: embedded message failed validation | caused by: " + kAccess,
           ""},
          {"DeviceModel", "spec { properties { type: -1 } }",
           "invalid DeviceModel.Spec: embedded message failed validation | caused by: "
           "invalid DeviceModelSpec.Properties[0]: embedded message failed validation | caused by: " + kType,
           ""},
          {"ListDeviceModelResponse", "items {} items { spec { properties { type: 9 } } } pagination {}",
           "invalid ListDeviceModelResponse.Items[1]: embedded message failed validation | caused by: "
           "invalid DeviceModel.Spec: embedded message failed validation | caused by: "
           "invalid DeviceModelSpec.Properties[0]: embedded message failed validation | caused by: " + kType,
           ""},
          {"ListClusterDeviceModelRequest", "", "", ""},
          {"ListDeviceModelRequest", "", "", ""},
          {"GetDeviceModelRequest", "", "", ""},
          {"DeleteDeviceModelRequest", "", "", ""},
      });
}

// The expected texts are the enum names letter for letter, mixed case included, as in ReadWrite.
// Renaming a value in the proto would change what is written into objects.
TEST(DeviceModelEnum, NamesAreTheObjectTexts) {
  EXPECT_EQ(EnumString(v1::INT), "INT");
  EXPECT_EQ(EnumString(v1::STREAM), "STREAM");
  EXPECT_EQ(EnumString(v1::ReadWrite), "ReadWrite");
  // No access mode has the number 2, so the text is the number itself; this is the same value the
  // rules above reject.
  EXPECT_EQ(EnumString(static_cast<v1::AccessMode>(2)), "2");
  // Starting from STREAM shows that a successful parse overwrites the variable, since DOUBLE must
  // be there afterwards.
  v1::ModelPropertyType type = v1::STREAM;
  EXPECT_TRUE(v1::ModelPropertyType_Parse("DOUBLE", &type));
  EXPECT_EQ(type, v1::DOUBLE);
  // Parsing is case-sensitive, so the lower-case spelling is refused and not mapped to DOUBLE.
  EXPECT_FALSE(v1::ModelPropertyType_Parse("double", &type));
}

// INT and ReadOnly are the zero values of their enums. The own form leaves them out, so a reader
// must take a missing type as INT and a missing accessMode as ReadOnly; the REST form spells both
// out by name.
TEST(DeviceModelJson, EnumsByNameZeroLeftOutOfTheOwnForm) {
  v1::ModelProperty p;
  p.set_name("temp");
  EXPECT_EQ(*protojson::Encode(p, protojson::Profile::kOwn), R"({"name":"temp"})");
  EXPECT_EQ(*protojson::Encode(p, protojson::Profile::kRest),
            R"({"name":"temp","description":"","type":"INT","accessMode":"ReadOnly","minimum":"","maximum":"",)"
            R"("unit":""})");
  // Both values are now non-zero, so the own form writes them by name, while the empty
  // description, limits and unit stay out.
  p.set_type(v1::DOUBLE);
  p.set_accessmode(v1::ReadWrite);
  EXPECT_EQ(*protojson::Encode(p, protojson::Profile::kOwn),
            R"({"name":"temp","type":"DOUBLE","accessMode":"ReadWrite"})");

  v1::ModelProperty read;
  // Enums can be read by number as well as by name: 6 is STREAM.
  ASSERT_TRUE(protojson::Decode(R"({"type":6})", protojson::Profile::kOwn, &read).ok());
  EXPECT_EQ(read.type(), v1::STREAM);
  // An undefined name is an error, unlike an unknown field name, which is skipped. The check looks
  // only for the part of the message that names the enum by its full proto name, so the wording
  // around it may change.
  const absl::Status bad = protojson::Decode(R"({"type":"LONG"})", protojson::Profile::kOwn, &read);
  EXPECT_FALSE(bad.ok());
  EXPECT_NE(std::string(bad.message()).find("for enum vorn.io.api.core.v1beta1.ModelPropertyType"), std::string::npos)
      << bad;
}

}  // namespace
}  // namespace vorn::api::core
