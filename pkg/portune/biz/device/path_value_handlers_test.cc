/*
 * Checks the handlers through their public entry points: which list entry claims a path, what text
 * a good value becomes, and how a bad value is refused. Each test loops over a table, finds the
 * handler with FindHandler and compares the outcome of Handle. Two tests cover failures because
 * the codes differ: values of the wrong form give Internal, while a null in place of a needed
 * object gives InvalidArgument. The expected texts also pin the behaviour of the conversion and
 * JSON-writing code that the handlers call.
 */
#include "pkg/portune/biz/device/path_value_handlers.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vorn::portune::biz::device {
namespace {

TEST(PathValueHandlersTest, PathsAreClaimedByOneHandlerInOrder) {
  const auto& list = Handlers();
  // Fatal on mismatch, because the cases below index into the list. Adding or moving a handler
  // means updating this count, the indexes and the flags at the end.
  ASSERT_EQ(list.size(), 7u);
  struct Case {
    const char* path;
    int handler;  // index in the list, -1 for none
  } cases[] = {
      {"/spec/protocol", 0},
      {"/spec/properties", 1},
      {"/spec/protocol/configData", 2},
      {"/spec", 3},
      {"/spec/properties/12", 4},
      {"/spec/properties/12/visitors", 5},
      {"/spec/properties/0/visitors/configData", 6},
      {"/spec/protocol/", -1},
      {"/spec/properties/-", -1},
      {"/spec/properties/x", -1},
      {"/spec/properties/1a", -1},
      {"/spec/properties/1/visitors/configData/a", -1},
      {"/spec/nodeName", -1},
      {"", -1},
  };
  // The paths with -1 cover a trailing slash, a non-numeric index, an extra segment and the empty
  // path, so loosening a pattern shows up here.
  for (const auto& c : cases) {
    const JSONPathValueHandler* h = FindHandler(c.path);
    if (c.handler < 0) {
      EXPECT_EQ(h, nullptr) << c.path;
    } else {
      // Compares addresses, so it proves which entry won and not merely that one was found.
      EXPECT_EQ(h, list[c.handler].get()) << c.path;
    }
  }
  std::vector<bool> needs;
  for (const auto& h : list) needs.push_back(h->RequiredProtocolName());
  // One flag per handler in list order. The false ones are the two bare configData handlers and
  // the whole spec.
  EXPECT_EQ(needs, (std::vector<bool>{true, true, false, false, true, true, false}));
}

TEST(PathValueHandlersTest, RewritesValuesIntoTheObjectForm) {
  struct Case {
    const char* path;
    // Raw JSON text as the patch carries it, so configuration data appears as a quoted string with
    // its inner quotes escaped.
    std::string value;
    // Where this is empty, the expected output has no protocolName key, rather than one with an
    // empty value.
    std::string protocol_name;
    // Compared character for character, so key order and spacing count. Configuration keys come
    // out sorted, with "a" before "b" though the input had them reversed, and 2.50 is written as
    // 2.5. Empty text gives null, whereas "{}" stays an empty object.
    std::string want;
  } cases[] = {
      {"/spec/protocol", R"("{\"b\": 1, \"a\": \"x\"}")", "modbus",
       R"({"protocolName":"modbus","configData":{"a":"x","b":1}})"},
      {"/spec/protocol", R"("")", "", R"({"configData":null})"},
      {"/spec/protocol/configData", R"("{\"a\": 2.50}")", "", R"({"a":2.5})"},
      {"/spec/protocol/configData", R"("")", "", "null"},
      {"/spec/properties/3/visitors", R"("{}")", "opc", R"({"protocolName":"opc","configData":{}})"},
      {"/spec/properties/3/visitors/configData", "null", "", "null"},
      {"/spec/properties",
       R"([{"name":"t","desired":{"value":"1","metadata":{"k":"v"}},"visitors":"{\"r\":1}","reportCycle":5,"unknown":1},
           {"name":"h","reportToCloud":false}])",
       "modbus",
       R"([{"name":"t","desired":{"value":"1"},"visitors":{"protocolName":"modbus","configData":{"r":1}},)"
       R"("reportCycle":5,"reportToCloud":true},)"
       R"({"name":"h","desired":{"value":""},"visitors":{"protocolName":"modbus","configData":null},"reportToCloud":true}])"},
      {"/spec/properties", "[]", "modbus", "[]"},
      {"/spec/properties/0", R"({"name":"t","collectCycle":3})", "",
       R"({"name":"t","desired":{"value":""},"visitors":{"configData":null},"collectCycle":3,"reportToCloud":true})"},
      {"/spec",
       R"({"protocolName":"ble","nodeName":"n1","deviceModelRef":{"name":"m"},"protocol":"{}",
           "properties":[{"name":"p"}]})",
       "",
       R"({"deviceModelRef":{"name":"m"},"nodeName":"n1","properties":[{"name":"p","desired":{"value":""},)"
       R"("visitors":{"protocolName":"ble","configData":null},"reportToCloud":true}],)"
       R"("protocol":{"protocolName":"ble","configData":{}}})"},
  };
  for (const auto& c : cases) {
    const JSONPathValueHandler* h = FindHandler(c.path);
    // Fatal, since the handler is dereferenced next; a failure here also ends the remaining cases.
    ASSERT_NE(h, nullptr) << c.path;
    auto out = h->Handle(c.value, c.protocol_name);
    // Prints the status on failure, because reading the value of a failed result is not allowed.
    ASSERT_TRUE(out.ok()) << c.path << " " << c.value << ": " << out.status();
    EXPECT_EQ(*out, c.want) << c.path << " " << c.value;
  }
}

TEST(PathValueHandlersTest, RefusesValuesOfTheWrongForm) {
  struct Case {
    const char* path;
    std::string value;
    // The prefix shows which stage refused the value. An unquoted object or empty input fails
    // while parsing, whereas "[1]" is a valid quoted string and fails only when the configuration
    // is built, as it holds no object.
    std::string want;  // beginning of the error text
  } cases[] = {
      {"/spec/protocol", R"({"a":1})", "parse JSON to resources failed: "},
      {"/spec/protocol", "", "parse JSON to resources failed: "},
      {"/spec/protocol", R"("[1]")",
       "build device protocol failed: failed to convert the device protocolConfigData: "},
      {"/spec/protocol/configData", R"("5")",
       "build device protocol failed: failed to convert the device protocolConfigData: "},
      {"/spec/properties/1/visitors", R"("not json")",
       "build device visitors failed: failed to convert the device protocolConfigData: "},
      {"/spec/properties/1/visitors/configData", R"("[]")", "build device visitors failed: "},
      {"/spec/properties", R"({"name":"t"})", "parse JSON to resources failed: "},
      {"/spec/properties", R"([{"reportCycle":"x"}])", "parse JSON to resources failed: "},
      {"/spec/properties", R"([{"visitors":"[1]"}])",
       "build device properties failed: failed to convert the device Visitors: "},
      {"/spec/properties/2", R"({"visitors":"1"})", "build device properties failed: "},
      {"/spec", R"({"protocol":"[]"})", "build device spec failed: failed to convert the device protocol: "},
      {"/spec", "[]", "parse JSON to resources failed: "},
  };
  for (const auto& c : cases) {
    // The result of FindHandler is used unchecked, so each path in this table must be one that a
    // handler claims.
    auto out = FindHandler(c.path)->Handle(c.value, "p");
    ASSERT_FALSE(out.ok()) << c.path << " " << c.value;
    // Internal is expected even though the input is at fault, because the handlers wrap these
    // errors in Failed.
    EXPECT_EQ(out.status().code(), absl::StatusCode::kInternal);
    // A search limited to position 0 tests for a prefix; the rest of the message comes from the
    // parser or builder and is left open.
    EXPECT_EQ(std::string(out.status().message()).rfind(c.want, 0), 0u) << c.path << " " << c.value << ": "
                                                                        << out.status();
  }
}

// A null where the path needs an object is the caller's missing object, named.
TEST(PathValueHandlersTest, ANullObjectIsAMissingOneNamed) {
  for (const auto& [path, want] : std::vector<std::pair<const char*, std::string>>{
           {"/spec", "parse JSON to resources failed: a device spec is required"},
           {"/spec/properties/2", "parse JSON to resources failed: a device property is required"}}) {
    // Surrounding spaces show that the check is made on the parsed value, not on the raw text.
    for (const std::string value : {"null", " null "}) {
      auto out = FindHandler(path)->Handle(value, "p");
      ASSERT_FALSE(out.ok()) << path;
      // This code is what sets a missing object apart from the malformed values in the test above.
      EXPECT_EQ(out.status().code(), absl::StatusCode::kInvalidArgument) << path;
      // The whole message is compared here, not just its beginning, because the handlers' code
      // supplies all of it.
      EXPECT_EQ(out.status().message(), want) << path;
    }
  }
}

}  // namespace
}  // namespace vorn::portune::biz::device
