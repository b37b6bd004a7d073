/*
 * Pins the conversions down to exact text: the object JSON byte for byte, the messages through
 * their debug form, the errors by their beginning. Most tests run a table of cases through
 * ConvDeviceCoreToCRJSON, ConvDeviceCoreToView or both in turn, so a change in key order, number
 * format or field presence shows up as a failed comparison. Inputs are written in protobuf text
 * form or as JSON literals, and none of the tests needs a cluster.
 */
#include "pkg/portune/biz/device/device_conversion.h"

#include <gtest/gtest.h>

#include "google/protobuf/text_format.h"

namespace vorn::portune::biz::device {
namespace {

// Uses EXPECT because ASSERT needs a function returning void. A text that does not parse is
// reported, and the test goes on with whatever was read.
apiv1beta1::Device DeviceOf(const std::string& text) {
  apiv1beta1::Device d;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &d)) << text;
  return d;
}

// The input sets values that must not come through: its own apiVersion and kind, the cluster, the
// selfLink, the status, a desired value's metadata and a false reportToCloud. Struct fields come
// out in a fixed order, while keys inside the configuration data are sorted. 2.50 becomes 2.5,
// 9600.0 becomes 9600, and the angle brackets are escaped. Cycles of zero are left out, as "hum"
// shows.
TEST(DeviceConversionTest, WritesTheObjectInKeyOrderWithFixedValues) {
  auto d = DeviceOf(R"pb(
    apiVersion: "ignored/v9" kind: "Ignored"
    metadata { name: "sensor" namespace: "ns1" labels { key: "a" value: "1" } cluster: "c1" selfLink: "/x" }
    spec {
      protocolName: "modbus"
      protocol: "{ \"slaveID\": 1, \"baud\": 9600.0 }"
      properties { name: "temp" desired { value: "20" metadata { key: "k" value: "v" } }
                   visitors: "{\"z\": 2.50, \"a\": \"<b>\"}" reportCycle: 10 reportToCloud: false }
      properties { name: "hum" }
    }
    status { state: "online" })pb");
  // An empty want stands for "the v1beta1 text with this version in its place", which spares a
  // second copy of the long literal.
  struct Case {
    std::string version;
    std::string want;
  } cases[] = {
      {"v1beta1",
       R"({"kind":"Device","apiVersion":"devices.kubeedge.io/v1beta1",)"
       R"("metadata":{"name":"sensor","namespace":"ns1","creationTimestamp":null,"labels":{"a":"1"}},)"
       R"("spec":{"deviceModelRef":{},"nodeName":"","properties":[)"
       R"({"name":"temp","desired":{"value":"20"},)"
       R"("visitors":{"protocolName":"modbus","configData":{"a":"\u003cb\u003e","z":2.5}},"reportCycle":10,"reportToCloud":true},)"
       R"({"name":"hum","desired":{"value":""},"visitors":{"protocolName":"modbus","configData":null},"reportToCloud":true}],)"
       R"("protocol":{"protocolName":"modbus","configData":{"baud":9600,"slaveID":1}}},"status":{}})"},
      {"v1beta2", ""},
  };
  for (const auto& c : cases) {
    auto json = ConvDeviceCoreToCRJSON(&d, c.version);
    ASSERT_TRUE(json.ok()) << json.status();
    if (c.want.empty()) {
      auto v1 = ConvDeviceCoreToCRJSON(&d, "v1beta1");
      std::string want = *v1;
      // The 7 is the length of "v1beta1". One replacement is enough because the version occurs
      // once in the text, in apiVersion.
      want.replace(want.find("v1beta1"), 7, c.version);
      EXPECT_EQ(*json, want);
    } else {
      EXPECT_EQ(*json, c.want);
    }
  }
  // A null device and a device without a spec both succeed with an empty text; dereferencing the
  // result relies on that OK status.
  EXPECT_EQ(*ConvDeviceCoreToCRJSON(nullptr, "v1beta1"), "");
  apiv1beta1::Device no_spec;
  EXPECT_EQ(*ConvDeviceCoreToCRJSON(&no_spec, "v1beta1"), "");
}

// API form → object → API form.
TEST(DeviceConversionTest, RoundTripNormalisesWhatTheObjectCannotHold) {
  // The number cases fix where the notation changes: 0.000001 and 1e20 are written in full, 1e-7
  // and 1e21 with an exponent, and -12.25e1 becomes -122.5. Integers beyond a double's precision
  // are rounded, so 12345678901234567890 comes back as 12345678901234567000. An empty object
  // survives the trip as "{}", whereas null and empty texts both end as an unset field.
  struct Case {
    const char* name;
    std::string spec;  // DeviceSpec in text form
    std::string want;  // the device spec read back
  } cases[] = {
      {"compact sorted texts",
       R"pb(protocol: "{ \"b\": [1, 2.0], \"a\": {\"y\": 1, \"x\": 0.5} }"
            properties { name: "p" visitors: " {\"b\":1,  \"a\":1e-7} " })pb",
       R"pb(deviceModelRef {} protocol: "{\"a\":{\"x\":0.5,\"y\":1},\"b\":[1,2]}"
            properties { name: "p" desired {} visitors: "{\"a\":1e-7,\"b\":1}" reportToCloud: true })pb"},
      {"empty object protocol stays", R"pb(protocol: "{}")pb", R"pb(deviceModelRef {} protocol: "{}")pb"},
      {"empty texts stay empty", R"pb(properties { visitors: "" })pb",
       R"pb(deviceModelRef {} properties { desired {} reportToCloud: true })pb"},
      {"null texts read back empty", R"pb(protocol: "null" properties { visitors: "null" })pb",
       R"pb(deviceModelRef {} properties { desired {} reportToCloud: true })pb"},
      {"report to cloud always true, desired metadata dropped",
       R"pb(deviceModelRef { name: "m1" } nodeName: "edge-1" protocolName: "opc"
            properties { name: "t" desired { value: "1" metadata { key: "k" value: "v" } }
                         reportCycle: -5 collectCycle: 7 reportToCloud: false })pb",
       R"pb(deviceModelRef { name: "m1" } nodeName: "edge-1" protocolName: "opc"
            properties { name: "t" desired { value: "1" } reportCycle: -5 collectCycle: 7 reportToCloud: true })pb"},
      {"number forms", R"pb(protocol: "{\"a\":0.000001,\"b\":-0.5,\"c\":1e21,\"d\":1e20,\"e\":0,\"f\":-12.25e1}")pb",
       R"pb(deviceModelRef {} protocol: "{\"a\":0.000001,\"b\":-0.5,\"c\":1e+21,\"d\":100000000000000000000,\"e\":0,\"f\":-122.5}")pb"},
      {"large numbers as doubles", R"pb(protocol: "{\"n\": 12345678901234567890, \"m\": 100000000000000000000000}")pb",
       R"pb(deviceModelRef {} protocol: "{\"m\":1e+23,\"n\":12345678901234567000}")pb"},
  };
  for (const auto& c : cases) {
    apiv1beta1::Device d;
    d.mutable_metadata()->set_name("d");
    // Parsing into mutable_spec() also marks the spec as present; without that the conversion
    // would return an empty text and the read back would fail.
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.spec, d.mutable_spec())) << c.name;
    auto json = ConvDeviceCoreToCRJSON(&d, "v1beta1");
    ASSERT_TRUE(json.ok()) << c.name << ": " << json.status();
    auto view = ConvDeviceCoreToView(*json);
    ASSERT_TRUE(view.ok()) << c.name << ": " << view.status();
    apiv1beta1::DeviceSpec want;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.want, &want)) << c.name;
    // The debug text shows which submessages are present, not just their values. This is why the
    // expected texts spell out deviceModelRef {} and desired {} although both are empty.
    EXPECT_EQ(view->spec().DebugString(), want.DebugString()) << c.name << "\n" << *json;
  }
}

// Feeds the reader objects that the writer here would not produce: unknown keys, a push method, a
// visitor with a protocol name of its own, a cycle above 32 bits. The unknown key and the push
// method are tolerated and dropped, but a known field of the wrong type fails the whole object,
// even the push method's port, which the view never shows.
TEST(DeviceConversionTest, ReadsStoredObjects) {
  // A case sets either want_spec or want_error; a non-empty want_error is what marks it as one
  // that must fail. The case without a model reference expects none in the view, unlike the round
  // trips, where the writer always adds an empty one.
  struct Case {
    const char* name;
    std::string object;
    std::string want_spec;    // DeviceSpec in text form, when it reads
    std::string want_error;   // the error's beginning, when it does not
  } cases[] = {
      {"cycles keep their low 32 bits, own visitor protocol name not shown",
       R"({"spec":{"deviceModelRef":{"name":"m"},"protocol":{"protocolName":"modbus"},
           "properties":[{"name":"p","reportCycle":4294967297,"collectCycle":2,"reportToCloud":false,
                          "visitors":{"protocolName":"other","configData":{"k":"v"}},
                          "pushMethod":{"http":{"hostName":"h","port":80},"dbMethod":{"redis":{}}}}]}})",
       R"pb(deviceModelRef { name: "m" } protocolName: "modbus"
            properties { name: "p" desired {} visitors: "{\"k\":\"v\"}" reportCycle: 1 collectCycle: 2
                         reportToCloud: true })pb",
       ""},
      {"no model reference", R"({"spec":{"nodeName":"n"},"unknown":1})", R"pb(nodeName: "n")pb", ""},
      {"push method port as text", R"({"spec":{"properties":[{"pushMethod":{"http":{"port":"80"}}}]}})", "",
       "failed to parse device CR: cannot unmarshal string into field spec.properties.pushMethod.http.port"},
      {"cycle as text", R"({"spec":{"properties":[{"reportCycle":"10"}]}})", "", "failed to parse device CR: "},
      {"cycle with a fraction", R"({"spec":{"properties":[{"collectCycle":1.5}]}})", "",
       "failed to parse device CR: "},
      {"configuration data not an object", R"({"spec":{"protocol":{"configData":[1]}}})", "",
       "failed to parse device CR: "},
      {"metadata of the wrong type", R"({"metadata":{"name":5}})", "", "failed to parse device CR: "},
      {"broken JSON", R"({"spec":)", "", "failed to parse device CR: "},
      {"empty text", "", "", "failed to parse device CR: "},
  };
  for (const auto& c : cases) {
    auto view = ConvDeviceCoreToView(c.object);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(view.ok()) << c.name;
      EXPECT_EQ(view.status().code(), absl::StatusCode::kInternal) << c.name;
      // Searching backwards from position 0 can match only at the very start, so this is a prefix
      // test. The parser's own wording after the prefix is left open, except for the port case,
      // which spells out the field path.
      EXPECT_EQ(std::string(view.status().message()).rfind(c.want_error, 0), 0u) << c.name << ": " << view.status();
      // A failed result holds no value, so the checks below must not be reached.
      continue;
    }
    ASSERT_TRUE(view.ok()) << c.name << ": " << view.status();
    apiv1beta1::DeviceSpec want;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.want_spec, &want)) << c.name;
    EXPECT_EQ(view->spec().DebugString(), want.DebugString()) << c.name;
  }
}

// The twin lists reported before observedDesired in the JSON, which makes no difference to the
// view.
TEST(DeviceConversionTest, ReadsStatusAndMetadata) {
  auto view = ConvDeviceCoreToView(
      R"({"apiVersion":"devices.kubeedge.io/v1beta2","kind":"Device",
          "metadata":{"name":"d","namespace":"ns","uid":"u1","creationTimestamp":"2024-05-01T10:00:00Z"},
          "status":{"twins":[{"propertyName":"t","reported":{"value":"21","metadata":{"type":"int"}},
                              "observedDesired":{"value":"20"}}],
                    "state":"online","lastOnlineTime":"now","reportToCloud":true,"reportCycle":30}})");
  ASSERT_TRUE(view.ok()) << view.status();
  EXPECT_EQ(view->apiversion(), "devices.kubeedge.io/v1beta2");
  EXPECT_EQ(view->kind(), "Device");
  EXPECT_EQ(view->metadata().name(), "d");
  EXPECT_EQ(view->metadata().namespace_(), "ns");
  // The object has no cluster of its own, so the field must be unset, not merely empty.
  EXPECT_FALSE(view->metadata().has_cluster());
  // 2024-05-01T00:00:00Z is 1714521600 seconds after the epoch, and ten hours add 36000.
  EXPECT_EQ(view->metadata().creationtimestamp().timestamp(), 1714557600);
  apiv1beta1::DeviceStatus want;
  // The status message spells ReportToCloud and ReportCycle with a capital, unlike the property's
  // fields, and the text form is case-sensitive.
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
      R"pb(twins { propertyName: "t" observedDesired { value: "20" }
                   reported { value: "21" metadata { key: "type" value: "int" } } }
           state: "online" lastOnlineTime: "now" ReportToCloud: true ReportCycle: 30)pb",
      &want));
  EXPECT_EQ(view->status().DebugString(), want.DebugString());
}

// The expected texts follow the nesting of the calls, outermost step first, so they also pin which
// branch failed: visitors pass through the properties step, the protocol does not. "[1]" and a
// quoted string are valid JSON of the wrong type, while trailing text is a parse error. In the
// last case the 513th of 100000 opening brackets is refused, so 512 levels are accepted and the
// parser stops long before the end of the input.
TEST(DeviceConversionTest, RefusesConfigurationThatIsNoObject) {
  struct Case {
    std::string spec;
    std::string want;
  } cases[] = {
      {R"pb(properties { visitors: "[1]" })pb",
       "faield to buildDeviceSpec: failed to convert the device properties: failed to convert the device Visitors: "
       "failed to convert the device protocolConfigData: "},
      {R"pb(protocol: "\"text\"")pb",
       "faield to buildDeviceSpec: failed to convert the device protocol: "
       "failed to convert the device protocolConfigData: "},
      {R"pb(protocol: "{\"a\":1} trailing")pb",
       "faield to buildDeviceSpec: failed to convert the device protocol: "
       "failed to convert the device protocolConfigData: "},
      {"protocol: \"" + std::string(100000, '[') + "\"",
       "faield to buildDeviceSpec: failed to convert the device protocol: "
       "failed to convert the device protocolConfigData: parse error at line 1, column 513: JSON nested too deeply"},
  };
  for (const auto& c : cases) {
    apiv1beta1::Device d;
    // A new Device for each case keeps one case's spec from leaking into the next.
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.spec, d.mutable_spec()));
    auto json = ConvDeviceCoreToCRJSON(&d, "v1beta1");
    ASSERT_FALSE(json.ok()) << c.spec;
    EXPECT_EQ(json.status().code(), absl::StatusCode::kInternal);
    EXPECT_EQ(std::string(json.status().message()).rfind(c.want, 0), 0u) << json.status();
  }
}

// Here no configuration data is ever set, so protocol is written as {} without a configData key,
// and the model reference and the properties are missing altogether. The second document shows
// that unbinding still writes nodeName, as an empty string.
TEST(DeviceConversionTest, NodeBindingDocument) {
  EXPECT_EQ(ConvPatchNodeToJSON("edge-1", "v1beta2"),
            R"({"kind":"Device","apiVersion":"devices.kubeedge.io/v1beta2","metadata":{"creationTimestamp":null},)"
            R"("spec":{"nodeName":"edge-1","protocol":{}},"status":{}})");
  EXPECT_EQ(ConvPatchNodeToJSON("", "v1beta1"),
            R"({"kind":"Device","apiVersion":"devices.kubeedge.io/v1beta1","metadata":{"creationTimestamp":null},)"
            R"("spec":{"nodeName":"","protocol":{}},"status":{}})");
}

}  // namespace
}  // namespace vorn::portune::biz::device
