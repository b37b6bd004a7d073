// The three services that answer from the dynamic properties.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/portune/service/system/addon_version_service.h"
#include "pkg/portune/service/system/constants_service.h"
#include "pkg/portune/service/system/feature_gate_service.h"
#include "pkg/portune/service/system/testdata/fake_config_map.h"

namespace vorn::portune::service::system {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace types = ::vorn::io::api::system::v1alpha1::types;

// The five ports all differ, so a service that mixed up two of them would fail the comparison. The
// versions are in neither rising nor falling order, which lets the order test notice sorting.
constexpr char kProperties[] = R"(kubeedgeVersions: [v1.17.0, v1.13.1, v1.16.2]
offlineRegistry: registry.local:5000
cloudCorePortWebsocket: 10000
cloudCorePortQuic: 10001
cloudCorePortHTTPServer: 10002
cloudCorePortCloudStream: 10003
cloudCorePortTunnel: 10004
vornadmDownloadURL: https://dl.local/vornadm
keadmInitScriptName: init.sh
)";

// Holds the three services over one fake ConfigMap, so that a test changes cm_ and then asks any
// of them.
class PropertiesServicesTest : public ::testing::Test {
 protected:
  PropertiesServicesTest() {
    // Filled before the services are built, because ConstantsService copies this part in its
    // constructor and would miss later changes. The product's chart repository gets a value too,
    // so that its absence from the answer can be checked.
    cfg_.edgeunit_config = {.kubeedge_helm_repo = "kubeedge-charts",
                            .kubeedge_image_repo = "images.local/kubeedge",
                            .vorn_helm_repo = "vorn-charts",
                            .vorn_image_repo = "images.local/vorn"};
    constants_ = NewConstantsService(cfg_, cm_.Reader());
    // Each Reader() call makes a separate reader, but all of them look into the same cm_, so one
    // Set reaches every service.
    versions_ = std::make_shared<AddonVersionService>(cm_.Reader());
    gates_ = std::make_shared<FeatureGateService>(cm_.Reader());
  }

  // Folds the status and the output message into one result, so a test can check either; a failed
  // call gives up the message.
  absl::StatusOr<types::ConstsResponse> Consts() {
    types::ConstsResponse out;
    if (absl::Status st = constants_->Get(ctx_, {}, out); !st.ok()) return st;
    return out;
  }
  absl::StatusOr<std::vector<std::string>> Versions() {
    types::KubeEdgeVersionsResponse out;
    if (absl::Status st = versions_->KubeEdgeVersions(ctx_, {}, out); !st.ok()) return st;
    return std::vector<std::string>(out.versions().begin(), out.versions().end());
  }
  // Plain pairs replace the protobuf messages so that ElementsAre can compare name and switch
  // together.
  absl::StatusOr<std::vector<std::pair<std::string, bool>>> Gates() {
    types::FeatureGatesResponse out;
    if (absl::Status st = gates_->List(ctx_, {}, out); !st.ok()) return st;
    std::vector<std::pair<std::string, bool>> gates;
    for (const auto& g : out.featuregates()) gates.emplace_back(g.name(), g.enable());
    return gates;
  }

  domainobj::config::GRPCServerConfig cfg_;
  // Declared before the services, so it is destroyed after them; their readers hold a bare pointer
  // to it.
  testing::FakeConfigMap cm_;
  domainobj::keys::CallContext ctx_;
  std::shared_ptr<ConstantsService> constants_;
  std::shared_ptr<AddonVersionService> versions_;
  std::shared_ptr<FeatureGateService> gates_;
};

TEST_F(PropertiesServicesTest, ConstantsJoinConfigurationAndProperties) {
  cm_.Set({{"vornPortuneProperties", kProperties}});
  auto consts = Consts();
  ASSERT_TRUE(consts.ok()) << consts.status();
  EXPECT_EQ(consts->defaulthelmrepo(), "kubeedge-charts");
  EXPECT_EQ(consts->defaultofflineregistry(), "registry.local:5000");
  EXPECT_EQ(consts->defaultkubeedgeimagerepo(), "images.local/kubeedge");
  EXPECT_EQ(consts->defaultvornimagerepo(), "images.local/vorn");
  EXPECT_EQ(consts->defaultportwebsocket(), 10000);
  EXPECT_EQ(consts->defaultportquic(), 10001);
  EXPECT_EQ(consts->defaultporthttpserver(), 10002);
  EXPECT_EQ(consts->defaultportcloudstream(), 10003);
  EXPECT_EQ(consts->defaultporttunnel(), 10004);
  EXPECT_EQ(consts->defaultvornadmdownloadurl(), "https://dl.local/vornadm");
  // The product's own chart repository is not among the defaults.
  EXPECT_THAT(consts->DebugString(), ::testing::Not(HasSubstr("vorn-charts")));
}

// A missing ConfigMap or key is no failure: what the properties would give
// is empty, what the configuration gives stays.
TEST_F(PropertiesServicesTest, MissingPropertiesReadAsEmpty) {
  // Covers both ways for the values to be absent: no ConfigMap at all, and one that holds just an
  // unrelated key.
  for (bool configmap_exists : {false, true}) {
    SCOPED_TRACE(configmap_exists ? "key missing" : "ConfigMap missing");
    if (configmap_exists) {
      cm_.Set({{"other", "x"}});
    } else {
      cm_.Remove();
    }
    auto consts = Consts();
    ASSERT_TRUE(consts.ok()) << consts.status();
    // Carries the three configuration values and nothing else. Comparing serialized bytes then
    // shows that no port, registry or address slipped into the answer, without naming each field.
    types::ConstsResponse want;
    want.set_defaulthelmrepo("kubeedge-charts");
    want.set_defaultkubeedgeimagerepo("images.local/kubeedge");
    want.set_defaultvornimagerepo("images.local/vorn");
    EXPECT_EQ(consts->SerializeAsString(), want.SerializeAsString()) << consts->DebugString();
    auto versions = Versions();
    ASSERT_TRUE(versions.ok());
    EXPECT_TRUE(versions->empty());
    auto gates = Gates();
    ASSERT_TRUE(gates.ok());
    EXPECT_TRUE(gates->empty());
  }
}

TEST_F(PropertiesServicesTest, ListsKeepStoredOrderAndFollowChanges) {
  cm_.Set({{"vornPortuneProperties", kProperties},
           {"featureGates", "- {name: EdgeNetwork, enable: false}\n- {name: EdgeDevice, enable: true}\n"}});
  // A service that sorted versions would put v1.13.1 first or last, and this check would fail. The
  // gates serve the same end, with EdgeNetwork ahead of EdgeDevice.
  EXPECT_THAT(*Versions(), ElementsAre("v1.17.0", "v1.13.1", "v1.16.2"));
  EXPECT_THAT(*Gates(), ElementsAre(std::pair<std::string, bool>{"EdgeNetwork", false},
                                    std::pair<std::string, bool>{"EdgeDevice", true}));

  // Nothing is kept between calls: a changed ConfigMap shows at once.
  cm_.Set({{"vornPortuneProperties", "kubeedgeVersions: [v1.18.0]\n"}, {"featureGates", "- name: Only\n"}});
  EXPECT_THAT(*Versions(), ElementsAre("v1.18.0"));
  // The entry has no enable key, and a gate without one reads as off.
  EXPECT_THAT(*Gates(), ElementsAre(std::pair<std::string, bool>{"Only", false}));
  // Set replaced the whole data, so the earlier websocket port 10000 is gone and the answer falls
  // back to 0.
  EXPECT_EQ(Consts()->defaultportwebsocket(), 0);
}

TEST_F(PropertiesServicesTest, UnreadablePropertiesAnswerInternal) {
  // One way for the read to fail. An OK cache_failure means that the data itself is at fault;
  // otherwise the lookup fails and the data is not reached.
  struct Case {
    std::string name;
    std::map<std::string, std::string> data;
    absl::Status cache_failure;
    // Just the start of the message is compared, since the parser's own wording follows the colon.
    std::string properties_error;  // prefix
    std::string gates_error;       // prefix
  };
  // The first case is broken YAML with an unclosed bracket. The second parses as YAML but has the
  // wrong types: a word where a port number belongs, and a mapping where a list of gates belongs.
  // The third fails before there is any text to parse.
  const std::vector<Case> cases = {
      {"malformed values",
       {{"vornPortuneProperties", "cloudCorePortQuic: [1\n"}, {"featureGates", "- name: [x\n"}},
       absl::OkStatus(),
       "failed to unmarshal data to VornPortuneProperties: ",
       "failed to unmarshal data to FeatureGates: "},
      {"wrong shapes",
       {{"vornPortuneProperties", "cloudCorePortQuic: quick\n"}, {"featureGates", "name: x\n"}},
       absl::OkStatus(),
       "failed to unmarshal data to VornPortuneProperties: ",
       "failed to unmarshal data to FeatureGates: "},
      {"cache failure",
       {},
       absl::UnavailableError("informer stopped"),
       "failed to get configmap dynamic-properties-config: informer stopped",
       "failed to get configmap dynamic-properties-config: informer stopped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cm_.Set(c.data);
    // Has to follow Set, which clears any failure; that same clearing keeps one case's failure
    // from leaking into the next.
    if (!c.cache_failure.ok()) cm_.Fail(c.cache_failure);
    // Both services read the same properties key and so report the same error, while the gates
    // come from a key of their own and are checked apart.
    for (const absl::Status& st : {Consts().status(), Versions().status()}) {
      EXPECT_EQ(st.code(), absl::StatusCode::kInternal);
      EXPECT_THAT(std::string(st.message()), StartsWith(c.properties_error));
    }
    EXPECT_EQ(Gates().status().code(), absl::StatusCode::kInternal);
    EXPECT_THAT(std::string(Gates().status().message()), StartsWith(c.gates_error));
  }
}

// Needs no fixture, as the services there all have a reader. A null reader has to end in the
// status of the shared read functions and not in a null dereference.
TEST(PropertiesServicesUnbound, AnswerInternalWithoutAReader) {
  domainobj::config::GRPCServerConfig cfg;
  domainobj::keys::CallContext ctx;
  types::ConstsResponse consts;
  EXPECT_EQ(NewConstantsService(cfg, nullptr)->Get(ctx, {}, consts).code(), absl::StatusCode::kInternal);
  types::FeatureGatesResponse gates;
  EXPECT_EQ(FeatureGateService(nullptr).List(ctx, {}, gates).code(), absl::StatusCode::kInternal);
}

}  // namespace
}  // namespace vorn::portune::service::system
