/*
 * Checks the two conversions separately, each with a table of cases. Models given in protobuf text
 * form must produce an exact JSON text, and JSON texts must produce an exact message or an error
 * that begins as expected. No service or cluster takes part.
 */
#include "pkg/portune/biz/device/device_model_object.h"

#include <gtest/gtest.h>

#include "google/protobuf/text_format.h"

namespace vorn::portune::biz::device {
namespace {

// The whole text is compared, so the cases also fix the order of the keys and which ones are left
// out. The second case has an empty spec and another version, which must show up in apiVersion and
// nowhere else.
TEST(DeviceModelObjectTest, WritesPropertiesByName) {
  struct Case {
    std::string model;
    std::string version;
    std::string want;
  } cases[] = {
      {R"pb(metadata { name: "m" generation: 3 } spec { protocol: "modbus"
             properties { name: "t" type: INT accessMode: ReadOnly }
             properties { name: "h" description: "d" type: STREAM accessMode: ReadWrite minimum: "0" maximum: "9" unit: "%" } })pb",
       "v1beta1",
       R"({"kind":"DeviceModel","apiVersion":"devices.kubeedge.io/v1beta1",)"
       R"("metadata":{"name":"m","generation":3,"creationTimestamp":null},"spec":{"properties":[)"
       R"({"name":"t","type":"INT","accessMode":"ReadOnly"},)"
       R"({"name":"h","description":"d","type":"STREAM","accessMode":"ReadWrite","minimum":"0","maximum":"9","unit":"%"}],)"
       R"("protocol":"modbus"}})"},
      {R"pb(metadata { name: "m" } spec {})pb", "v1beta2",
       R"({"kind":"DeviceModel","apiVersion":"devices.kubeedge.io/v1beta2",)"
       R"("metadata":{"name":"m","creationTimestamp":null},"spec":{}})"},
  };
  for (const auto& c : cases) {
    apiv1beta1::DeviceModel m;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.model, &m));
    auto json = ConvDeviceModelCoreToCRJSON(m, c.version);
    ASSERT_TRUE(json.ok()) << json.status();
    EXPECT_EQ(*json, c.want);
  }
}

// In the first case property "b" spells its enums in lower case and "c" has none; both must end at
// 0, which the text form leaves out. The status key must be passed over without an error.
TEST(DeviceModelObjectTest, ReadsObjects) {
  struct Case {
    const char* name;
    std::string object;
    std::string want;        // DeviceModel in text form
    std::string want_error;  // beginning of the error text
  } cases[] = {
      {"names read back exactly",
       R"({"kind":"DeviceModel","apiVersion":"devices.kubeedge.io/v1beta1","metadata":{"name":"m"},
           "spec":{"protocol":"p","properties":[{"name":"a","type":"DOUBLE","accessMode":"ReadWrite","unit":"C"},
                                                {"name":"b","type":"int","accessMode":"readwrite"},{"name":"c"}]},
           "status":{"x":1}})",
       R"pb(apiVersion: "devices.kubeedge.io/v1beta1" kind: "DeviceModel"
            metadata { name: "m" uid: "" creationTimestamp { timestamp: -62135596800 } }
            spec { protocol: "p" properties { name: "a" type: DOUBLE accessMode: ReadWrite unit: "C" }
                   properties { name: "b" } properties { name: "c" } })pb",
       ""},
      {"no properties", R"({"spec":{}})",
       R"pb(metadata { name: "" uid: "" creationTimestamp { timestamp: -62135596800 } } spec {})pb", ""},
      {"number where text is expected", R"({"spec":{"properties":[{"minimum":0}]}})", "",
       "failed to parse device model CR: cannot unmarshal number into field spec.properties.minimum"},
      {"broken", "{", "", "failed to parse device model CR: "},
      {"empty", "", "", "failed to parse device model CR: "},
  };
  for (const auto& c : cases) {
    auto view = ConvDeviceModelCoreToView(c.object);
    // An empty want_error marks a case that must succeed.
    if (!c.want_error.empty()) {
      ASSERT_FALSE(view.ok()) << c.name;
      EXPECT_EQ(view.status().code(), absl::StatusCode::kInternal);
      // rfind with position 0 tests for a prefix. The parser's own wording after it, as in the
      // "broken" and "empty" cases, is left open.
      EXPECT_EQ(std::string(view.status().message()).rfind(c.want_error, 0), 0u) << c.name << ": " << view.status();
      continue;
    }
    ASSERT_TRUE(view.ok()) << c.name << ": " << view.status();
    apiv1beta1::DeviceModel want;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.want, &want)) << c.name;
    // The text form also shows fields that are set to an empty value, such as the uid in the
    // cases, so a field set on one side and unset on the other makes the test fail.
    EXPECT_EQ(view->DebugString(), want.DebugString()) << c.name;
  }
}

}  // namespace
}  // namespace vorn::portune::biz::device
