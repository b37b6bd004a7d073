/*
 * Drives a Reader over made-up ConfigMaps and checks what it answers for absent, good, malformed
 * and failing input. Most tests set the fixture's fields and then read; the getter looks at those
 * fields only when called and notes which namespace and name it was asked for. That getter builds
 * a new ConfigMap on each call, so nothing parsed earlier can be used again. The test of parsing
 * once therefore brings its own getter, which hands out one shared object until the test swaps it.
 */
#include "pkg/integration/dynamicproperties/dynamic_properties.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/kubeclient/machinery/status.h"

namespace vorn::integration::dynamicproperties {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class DynamicPropertiesTest : public ::testing::Test {
 protected:
  // The getter keeps a pointer to the fixture, so a test may change the fields after making the
  // reader, but the reader must not outlive the test.
  Reader NewReader() {
    return Reader(
        [this](const std::string& ns, const std::string& name) -> absl::StatusOr<std::shared_ptr<const kubeclient::ConfigMap>> {
          asked_ns_ = ns;
          asked_name_ = name;
          // A set failure wins over present_. A default absl::Status is OK, so tests that leave
          // failure_ alone fall through to the other two outcomes.
          if (!failure_.ok()) return failure_;
          if (!present_) return kubeclient::NewNotFound("", "configmap", name);
          auto cm = std::make_shared<kubeclient::ConfigMap>();
          cm->data = data_;
          return std::shared_ptr<const kubeclient::ConfigMap>(cm);
        },
        "vorn-system");
  }
  bool present_ = true;
  absl::Status failure_;
  std::map<std::string, std::string> data_;
  std::string asked_ns_, asked_name_;
};

TEST_F(DynamicPropertiesTest, AbsentConfigMapReadsEmpty) {
  present_ = false;
  auto reader = NewReader();
  auto props = reader.GetVornPortuneProperties();
  ASSERT_TRUE(props.ok());
  // NotFound from the getter is not an error to the caller: it reads like an empty value and
  // leaves each field at its default.
  EXPECT_EQ(*props, VornPortuneProperties{});
  auto gates = reader.GetFeatureGates();
  ASSERT_TRUE(gates.ok());
  EXPECT_TRUE(gates->empty());
  EXPECT_EQ(asked_ns_, "vorn-system");
  EXPECT_EQ(asked_name_, "dynamic-properties-config");
}

TEST_F(DynamicPropertiesTest, DecodesBothKeys) {
  // The last key matches no field and must be skipped without an error, so that newer ConfigMaps
  // stay readable.
  data_["vornPortuneProperties"] = R"(kubeedgeVersions: [v1.13.0, v1.12.2]
offlineRegistry: registry.local
cloudCorePortWebsocket: 10000
cloudCorePortQuic: 10001
cloudCorePortHTTPServer: 10002
cloudCorePortCloudStream: 10003
cloudCorePortTunnel: 10004
kubeedgeCertSave: save
vornadmDecompress: tar xf
vornadmDownloadURL: https://dl/vornadm
downloadStationURL: https://station
keadmInitScriptName: init.sh
somethingElse: ignored
)";
  data_["featureGates"] = "- name: a\n  enable: true\n- name: b\n  enable: false\n  extra: 1\n";
  auto reader = NewReader();
  auto props = reader.GetVornPortuneProperties();
  ASSERT_TRUE(props.ok()) << props.status();
  EXPECT_EQ(props->kubeedge_versions, (std::vector<std::string>{"v1.13.0", "v1.12.2"}));
  EXPECT_EQ(props->offline_registry, "registry.local");
  EXPECT_EQ(props->cloud_core_port_quic, 10001);
  EXPECT_EQ(props->cloud_core_port_tunnel, 10004);
  EXPECT_EQ(props->keadm_init_script_name, "init.sh");
  auto gates = reader.GetFeatureGates();
  ASSERT_TRUE(gates.ok()) << gates.status();
  EXPECT_EQ(*gates, (std::vector<FeatureGate>{{"a", true}, {"b", false}}));
}

TEST_F(DynamicPropertiesTest, AChangedConfigMapReadsAtOnceAndTheSameOneIsParsedOnce) {
  // The cache hands out the same object until the ConfigMap changes.
  auto current = std::make_shared<kubeclient::ConfigMap>();
  current->data["vornPortuneProperties"] = "offlineRegistry: first\n";
  Reader reader([&](const std::string&, const std::string&) -> absl::StatusOr<std::shared_ptr<const kubeclient::ConfigMap>> {
    return std::shared_ptr<const kubeclient::ConfigMap>(current);
  }, "vorn-system");
  EXPECT_EQ(reader.GetVornPortuneProperties()->offline_registry, "first");
  // Changing the held object in place would never happen in the cache; it
  // shows that the same object is not parsed again.
  current->data["vornPortuneProperties"] = "offlineRegistry: edited\n";
  // What was parsed is tied to the object's identity, not its text: the pointer is the same, so
  // the answer stays "first" although the data now says "edited".
  EXPECT_EQ(reader.GetVornPortuneProperties()->offline_registry, "first");
  auto next = std::make_shared<kubeclient::ConfigMap>();
  // The registry is well formed but the port is not a number; the read must fail as a whole and
  // not return the half that could be decoded.
  next->data["vornPortuneProperties"] = "offlineRegistry: second\ncloudCorePortQuic: \"x\"\n";
  current = next;
  auto props = reader.GetVornPortuneProperties();
  ASSERT_FALSE(props.ok());
  EXPECT_THAT(props.status().message(), HasSubstr("failed to unmarshal data to VornPortuneProperties"));
  // The failure belongs to the object it came from. A new object is parsed anew, so one bad edit
  // does not stick.
  next = std::make_shared<kubeclient::ConfigMap>();
  next->data["vornPortuneProperties"] = "offlineRegistry: third\n";
  current = next;
  EXPECT_EQ(reader.GetVornPortuneProperties()->offline_registry, "third");
}

TEST_F(DynamicPropertiesTest, MalformedValuesFailWholly) {
  // In turn: a word where a number belongs, digits made a string by their quotes, a list that is
  // never closed, and nesting deep enough to exhaust the stack of a recursive parser without a
  // depth limit.
  for (std::string bad : {std::string("cloudCorePortQuic: abc"), std::string("cloudCorePortQuic: \"8080\""),
                          std::string("cloudCorePortQuic: [1"),
                          "cloudCorePortQuic: " + std::string(100000, '[')}) {
    SCOPED_TRACE(bad);
    data_["vornPortuneProperties"] = bad;
    auto props = NewReader().GetVornPortuneProperties();
    ASSERT_FALSE(props.ok());
    EXPECT_THAT(std::string(props.status().message()), StartsWith("failed to unmarshal data to VornPortuneProperties: "));
  }
  data_["featureGates"] = "- name: a\n  enable: maybe\n";
  EXPECT_THAT(std::string(NewReader().GetFeatureGates().status().message()),
              StartsWith("failed to unmarshal data to FeatureGates: "));
  std::string deep;
  // Each "- " opens one more nested list and takes two columns, so dash n stands at column 2n - 1.
  // The expected column 1023 is the 512th dash, which shows that parsing stops long before the
  // 50000th.
  for (int i = 0; i < 50000; ++i) deep += "- ";
  data_["featureGates"] = deep + "x\n";
  EXPECT_EQ(NewReader().GetFeatureGates().status().message(),
            "failed to unmarshal data to FeatureGates: yaml-cpp: error at line 1, column 1023: nested too deeply");
}

TEST_F(DynamicPropertiesTest, LookupFailureNamesTheConfigMap) {
  failure_ = absl::InternalError("cache broken");
  auto data = NewReader().GetDynamicData("featureGates");
  // Unlike NotFound, any other lookup error is passed on, with the ConfigMap's name put before the
  // cause.
  EXPECT_EQ(data.status().message(), "failed to get configmap dynamic-properties-config: cache broken");
  data_ = {{"other", "x"}};
  failure_ = absl::OkStatus();
  EXPECT_EQ(*NewReader().GetDynamicData("featureGates"), "");
}

}  // namespace
}  // namespace vorn::integration::dynamicproperties
