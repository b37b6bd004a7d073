// Device messages: the only rules are the required metadata and spec of
// create and update; the capitalised status fields keep their names in JSON.
#include <gtest/gtest.h>

#include "core/v1beta1/device.pb.h"
#include "pkg/utils/protojson/codec.h"
#include "staging/src/vorn.io/api/core/enum_string.h"
#include "staging/src/vorn.io/api/core/test_cases.h"

namespace vorn::api::core {
namespace {

using testcases::ExpectRuleCases;
namespace v1 = vorn::io::api::core::v1beta1;
namespace protojson = vorn::utils::protojson;

// Each row gives a message name, its content in protobuf text form, the text of the first failure
// and the list of all failures joined by "; ". The last text is filled in only for rows where more
// than one rule fails, such as the empty create request, which names Metadata before Spec.
// Required means present, not filled in: "metadata {} spec {}" passes. The remaining rows pin what
// is let through: a protocol that is not JSON, an op of 7, a page of -1, and a DeviceStatus with
// empty twins.
TEST(DeviceRules, OnlyMetadataAndSpecOfCreateAndUpdateAreChecked) {
  ExpectRuleCases(
      "vorn.io.api.core.v1beta1",
      {
          {"CreateDeviceRequest", "", "invalid CreateDeviceRequest.Metadata: value is required",
           "invalid CreateDeviceRequest.Metadata: value is required; invalid CreateDeviceRequest.Spec: value is required"},
          {"CreateDeviceRequest", "metadata {}", "invalid CreateDeviceRequest.Spec: value is required", ""},
          {"CreateDeviceRequest", "spec {}", "invalid CreateDeviceRequest.Metadata: value is required", ""},
          {"CreateDeviceRequest", "metadata {} spec {}", "", ""},
          {"CreateDeviceRequest",
           R"(metadata {} spec { protocol: "{not json" properties { visitors: "[" desired { metadata { key: "" value: "" } } } })",
           "", ""},
          {"UpdateDeviceRequest", "name: \"d\"", "invalid UpdateDeviceRequest.Metadata: value is required",
           "invalid UpdateDeviceRequest.Metadata: value is required; invalid UpdateDeviceRequest.Spec: value is required"},
          {"UpdateDeviceRequest", "metadata {}", "invalid UpdateDeviceRequest.Spec: value is required", ""},
          {"UpdateDeviceRequest", "metadata {} spec {}", "", ""},
          {"PatchDevicesRequest", "", "", ""},
          {"PatchDevicesRequest", R"(data { op: 7 path: "" } data { op: OPERATOR_UNSPECIFIED })", "", ""},
          {"DeviceStatus", "twins {} twins { propertyName: \"t\" }", "", ""},
          {"Device", "metadata {} spec { deviceModelRef {} } status { twins { reported {} } }", "", ""},
          {"ListDeviceResponse", "items { spec {} } pagination {}", "", ""},
          {"ListClusterDeviceRequest", "page: -1", "", ""},
          {"ListDeviceRequest", "", "", ""},
          {"GetDeviceRequest", "", "", ""},
          {"DeleteDeviceRequest", "", "", ""},
          {"BindNodeRequest", "", "", ""},
      });
}

// Named numbers give the enum name; 7 and -1 have none, so they take the fallback and come back as
// decimal text.
TEST(DeviceEnum, OperationTextIsItsNameOrItsNumber) {
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "OPERATOR_UNSPECIFIED"}, {1, "add"}, {2, "remove"}, {3, "replace"}, {7, "7"}, {-1, "-1"}};
  for (const auto& [number, text] : cases) {
    // The cast selects the template overload, which finds the descriptor through the enum type. A
    // bare int would carry no type to look the name up in.
    EXPECT_EQ(EnumString(static_cast<v1::Operation>(number)), text);
  }
}

// An untouched status is {} in the own form, while the REST form still writes its defaults: an
// empty list, empty strings, false and "0".
TEST(DeviceJson, StatusCycleAndFlagInBothForms) {
  v1::DeviceStatus status;
  EXPECT_EQ(*protojson::Encode(status, protojson::Profile::kOwn), "{}");
  EXPECT_EQ(*protojson::Encode(status, protojson::Profile::kRest),
            R"({"twins":[],"state":"","lastOnlineTime":"","ReportToCloud":false,"ReportCycle":"0"})");
  status.set_reporttocloud(true);
  status.set_reportcycle(30);
  // ReportCycle is a 64-bit field, which protobuf JSON writes as a quoted string, so 30 becomes
  // "30". Reading takes both spellings, as the cases below show.
  EXPECT_EQ(*protojson::Encode(status, protojson::Profile::kOwn), R"({"ReportToCloud":true,"ReportCycle":"30"})");

  struct Read {
    std::string json;
    int64_t cycle;
  };
  // Names match case-sensitively. "reportCycle" is an unknown name here, so Decode skips it, still
  // returns ok and leaves the cycle at 0; "ReportCycle" is read as 30 from a number or from a
  // quoted number.
  for (const Read& r : std::vector<Read>{{R"({"reportCycle":30})", 0},
                                         {R"({"ReportCycle":30})", 30},
                                         {R"({"ReportCycle":"30"})", 30}}) {
    for (auto profile : {protojson::Profile::kOwn, protojson::Profile::kRest}) {
      SCOPED_TRACE(r.json);
      // A new message for each pass is needed because Decode keeps fields that the JSON does not
      // mention; a reused one would carry the 30 of an earlier pass along.
      v1::DeviceStatus s;
      ASSERT_TRUE(protojson::Decode(r.json, profile, &s).ok());
      EXPECT_EQ(s.reportcycle(), r.cycle);
    }
  }
}

// DeviceProperty spells its field "reportCycle" with a small r and writes 10 without quotes,
// unlike the quoted, capitalised ReportCycle of DeviceStatus. The two must not be swapped by a
// client.
TEST(DeviceJson, PropertiesAndPatchEntries) {
  v1::DeviceProperty property;
  property.set_reportcycle(10);
  // visitors is a plain string that happens to hold JSON, so its inner quotes come out escaped
  // instead of becoming a nested object.
  property.set_visitors(R"({"offset":2})");
  EXPECT_EQ(*protojson::Encode(property, protojson::Profile::kOwn),
            R"({"visitors":"{\"offset\":2}","reportCycle":10})");

  v1::Item item;
  // An op of 0 counts as unset in the own form and disappears, but the REST form writes it by name
  // as OPERATOR_UNSPECIFIED.
  EXPECT_EQ(*protojson::Encode(item, protojson::Profile::kOwn), "{}");
  EXPECT_EQ(*protojson::Encode(item, protojson::Profile::kRest), R"({"op":"OPERATOR_UNSPECIFIED","path":"","value":""})");
  item.set_op(v1::add);
  item.set_path("/spec/protocol");
  EXPECT_EQ(*protojson::Encode(item, protojson::Profile::kOwn), R"({"op":"add","path":"/spec/protocol"})");
  // The item still holds op add and the path from above. Decoding only {"op":3} replaces the op,
  // with the number accepted in place of the name, and must leave the path as it was.
  ASSERT_TRUE(protojson::Decode(R"({"op":3})", protojson::Profile::kOwn, &item).ok());
  EXPECT_EQ(item.op(), v1::replace);
  EXPECT_EQ(item.path(), "/spec/protocol");

  v1::ListDeviceRequest list;
  // The declared name page_size is accepted on reading, but writing uses pageSize, so a decoded
  // request does not encode back to the same text.
  ASSERT_TRUE(protojson::Decode(R"({"page_size":5,"modelName":"m","workspaceId":2})", protojson::Profile::kOwn, &list)
                  .ok());
  EXPECT_EQ(list.page_size(), 5);
  EXPECT_EQ(list.modelname(), "m");
  EXPECT_EQ(list.workspaceid(), 2);
  EXPECT_EQ(*protojson::Encode(list, protojson::Profile::kOwn), R"({"pageSize":5,"modelName":"m","workspaceId":2})");
}

}  // namespace
}  // namespace vorn::api::core
