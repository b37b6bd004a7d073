/*
 * Pins what the join code hands to callers as exact text: the keadm join command, the init
 * scripts, the two labels and the resource JSON. The table tests start from one base
 * configuration, alter one aspect for each case and compare whole strings, so a moved blank or
 * flag shows up as a failure. Two further tests cover the error statuses and the order in which
 * GenJoinCommand consults its inputs. The last one writes a spec to JSON and reads it back, which
 * ties V1alpha1ToJSON and V1alpha1FromJSON together.
 */
#include "pkg/portune/biz/singjoinconfig/join_command.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pkg/portune/biz/batchnode/testing/batch_stubs.h"
#include "pkg/portune/biz/singjoinconfig/singlejoinconfig_resource.h"

namespace vorn::portune::biz::singjoinconfig {
namespace {

using batchnode::testing::TestToken;
using batchnode::testing::TestUnit;

// Shared by the command tests. The expiry they expect under expiredTime, 1740787200, is read out
// of this token, so the two must change together.
const std::string kToken = TestToken();

// Sets only the image repository and the runtime endpoint of the spec. Hub protocol, cgroup driver
// and host stay unset, so an unchanged configuration exercises the defaults: websocket, cgroupfs
// and the unit's own 10.0.0.1.
joinconfig::SingleJoinConfig Config() {
  joinconfig::SingleJoinConfig config;
  config.mutable_metadata()->set_name("c1");
  auto* spec = config.mutable_spec();
  spec->set_imagerepository("kubeedge");
  spec->set_remoteruntimeendpoint("unix:///run/containerd/containerd.sock");
  return config;
}

// The lambda captures by copy because it outlives this function's parameters; a capture by
// reference would dangle once the source is called.
PropertiesSource Props(std::string station, std::string script) {
  return [=]() -> absl::StatusOr<Properties> {
    Properties p;
    p.download_station_url = station;
    p.keadm_init_script_name = script;
    return p;
  };
}

TEST(JoinCommandTextTest, ExactTextsForATableOfInputs) {
  // The middle of the --set value, equal in each case. It follows the edgeStream server and ends
  // in a comma, so the edgeHub entry can be appended directly.
  const std::string tail =
      "modules.edgeStream.enable=true,modules.metaManager.enable=true,modules.metaManager.metaServer.enable=true,"
      "modules.serviceBus.enable=true,";
  struct Case {
    std::string name;
    std::function<void(joinconfig::SingleJoinConfig&)> change;
    std::string node;
    std::string want;
  };
  // The hub port follows the protocol, 10000 for websocket and 10001 for quic, and appears both in
  // --cloudcore-ipport and in the edgeHub server. Certificate port 10002 and stream port 10004 do
  // not change with it. The labels and node name flags are left out whole when empty, while the
  // double blank before --set stays even with a node.
  const std::vector<Case> cases = {
      {"websocket, no labels, no node: two blanks before --set", [](auto&) {}, "",
       "keadm join --cgroupdriver=cgroupfs --cloudcore-ipport=10.0.0.1:10000 --hub-protocol=websocket --certport=10002 "
       "--image-repository=kubeedge --kubeedge-version=v1.17.0 --remote-runtime-endpoint=unix:///run/containerd/"
       "containerd.sock  --set modules.edgeStream.server=10.0.0.1:10004," +
           tail + "modules.edgeHub.websocket.server=10.0.0.1:10000 --token=" + kToken},
      {"quic, systemd, own host, labels and a node",
       [](auto& c) {
         c.mutable_spec()->set_hubprotocol(joinconfig::quic);
         c.mutable_spec()->set_cgroupdriver(joinconfig::systemd);
         c.mutable_spec()->set_cloudcorehostip("192.168.1.5");
         (*c.mutable_spec()->mutable_nodelabels())["zone"] = "a";
         (*c.mutable_spec()->mutable_nodelabels())["app"] = "b";
       },
       "edge-7",
       "keadm join --cgroupdriver=systemd --cloudcore-ipport=192.168.1.5:10001 --hub-protocol=quic --certport=10002 "
       "--image-repository=kubeedge --labels=app=b,zone=a --kubeedge-version=v1.17.0 "
       "--remote-runtime-endpoint=unix:///run/containerd/containerd.sock --edgenode-name=edge-7  --set "
       "modules.edgeStream.server=192.168.1.5:10004," +
           tail + "modules.edgeHub.quic.server=192.168.1.5:10001 --token=" + kToken},
      {"values beyond plain words are quoted",
       [](auto& c) {
         // Unquoted, the semicolon would end the keadm command and the shell would run the rest as
         // another one. The label pair is quoted as one word, and its inner quote is written by
         // closing the quotes, adding an escaped quote and reopening them.
         c.mutable_spec()->set_imagerepository("reg;rm -rf /");
         (*c.mutable_spec()->mutable_nodelabels())["a b"] = "it's";
       },
       "",
       "keadm join --cgroupdriver=cgroupfs --cloudcore-ipport=10.0.0.1:10000 --hub-protocol=websocket --certport=10002 "
       "--image-repository='reg;rm -rf /' --labels='a b=it'\\''s' --kubeedge-version=v1.17.0 "
       "--remote-runtime-endpoint=unix:///run/containerd/containerd.sock  --set modules.edgeStream.server=10.0.0.1:10004," +
           tail + "modules.edgeHub.websocket.server=10.0.0.1:10000 --token=" + kToken},
  };
  for (const Case& c : cases) {
    joinconfig::SingleJoinConfig config = Config();
    c.change(config);
    EXPECT_EQ(JoinCommandText(config, TestUnit(), c.node, kToken), c.want) << c.name;
  }
}

TEST(GenJoinCommandTest, InitScriptsFetchOverHTTPSOnlyAndRunTheFile) {
  struct Case {
    std::string station, script;
    std::string online, offline;
  };
  const std::vector<Case> cases = {
      {"https://dl.example", "keadm-init.sh",
       "curl --proto '=https' -sfL https://dl.example/keadm-init.sh | sudo MULTI_ARCH=false WITH_CONTAINERD=false bash -s --",
       "sudo MULTI_ARCH=false WITH_CONTAINERD=false bash keadm-init.sh"},
      {"HTTPS://dl.example/x y", "s.sh",
       "curl --proto '=https' -sfL 'HTTPS://dl.example/x y/s.sh' | sudo MULTI_ARCH=false WITH_CONTAINERD=false bash -s --",
       "sudo MULTI_ARCH=false WITH_CONTAINERD=false bash s.sh"},
      {"http://dl.example", "keadm-init.sh", "", "sudo MULTI_ARCH=false WITH_CONTAINERD=false bash keadm-init.sh"},
      {"https://", "s.sh", "", "sudo MULTI_ARCH=false WITH_CONTAINERD=false bash s.sh"},
      // No script name: no script to fetch or run, whatever the station.
      {"", "", "", ""},
      {"https://dl.example", "", "", ""},
      {"http://dl.example", "", "", ""},
      {"https://dl.example", "$(id).sh",
       "curl --proto '=https' -sfL 'https://dl.example/$(id).sh' | sudo MULTI_ARCH=false WITH_CONTAINERD=false bash -s --",
       "sudo MULTI_ARCH=false WITH_CONTAINERD=false bash '$(id).sh'"},
  };
  for (const Case& c : cases) {
    auto got = GenJoinCommand(Config(), TestUnit(), "", kToken, Props(c.station, c.script));
    // ASSERT rather than EXPECT, since the lines below dereference the result.
    ASSERT_TRUE(got.ok()) << got.status();
    // at() throws on a missing key, so the keys must be present even where the script is empty.
    EXPECT_EQ(got->online.at(kInitScriptKey), c.online) << c.station << " " << c.script;
    EXPECT_EQ(got->offline.at(kInitScriptKey), c.offline) << c.station << " " << c.script;
    // The rest of the answer stands whatever the station.
    EXPECT_EQ(got->online.at(kJoinCmdKey), JoinCommandText(Config(), TestUnit(), "", kToken));
    EXPECT_EQ(got->offline.at(kJoinCmdKey), got->online.at(kJoinCmdKey));
    EXPECT_EQ(got->online.at(kExpiredTimeKey), "1740787200");
    EXPECT_EQ(got->offline.at(kExpiredTimeKey), "1740787200");
  }
}

TEST(GenJoinCommandTest, FailuresAreInternal) {
  bool read = false;
  // Captures by reference so that a call to the source is visible in `read` afterwards.
  PropertiesSource counting = [&]() -> absl::StatusOr<Properties> {
    read = true;
    return Properties{};
  };
  // Three dot-separated parts where the expiry reader wants four.
  auto bad_token = GenJoinCommand(Config(), TestUnit(), "", "a.b.c", counting);
  EXPECT_EQ(bad_token.status(),
            absl::InternalError("failed to get token expired time: invalid token format: expected 4 parts"));
  EXPECT_FALSE(read) << "the token is checked before the properties are read";

  auto no_props = GenJoinCommand(Config(), TestUnit(), "", kToken,
                                 [] { return absl::StatusOr<Properties>(absl::UnavailableError("cache down")); });
  // The source's Unavailable code is replaced by Internal; only its message survives.
  EXPECT_EQ(no_props.status(), absl::InternalError("failed to get vorn-portune properties: cache down"));
}

TEST(BuildNodeLabelsTest, SetsBothLabelsOverTheCallers) {
  google::protobuf::Map<std::string, std::string> labels;
  labels["zone"] = "a";
  labels[kBatchLabel] = "mine";
  BuildNodeLabels(labels, "c1", "quic");
  // Three, not four: the caller's own batch label was overwritten in place.
  EXPECT_EQ(labels.size(), 3u);
  EXPECT_EQ(labels.at("zone"), "a");
  EXPECT_EQ(labels.at(kBatchLabel), "c1");
  EXPECT_EQ(labels.at(kProtocolTypeLabel), "quic");
  // A second call on the same map replaces quic, so an empty protocol is written as the default
  // and does not keep the old value.
  BuildNodeLabels(labels, "c1", "");
  EXPECT_EQ(labels.at(kProtocolTypeLabel), "websocket");
}

TEST(SingleJoinConfigResourceTest, SpecMembersInOrderWithTheirOmissions) {
  joinconfig::SingleJoinConfigSpec empty;
  // Null metadata and an empty spec are the smallest input; the two enumerations still print, as
  // their zero values have names.
  const std::string bare = V1alpha1ToJSON(nullptr, empty);
  EXPECT_EQ(bare.substr(bare.find(R"("spec")")),
            R"("spec":{"cgroupDriver":"cgroupfs","hubProtocol":"websocket"},"status":{}})");
  EXPECT_EQ(bare.rfind(R"({"kind":"SingleJoinConfig","apiVersion":"batch.vorn.io/v1alpha1","metadata":{)", 0), 0u)
      << bare;

  joinconfig::SingleJoinConfigSpec full;
  (*full.mutable_nodelabels())["k"] = "v";
  full.set_desc("d");
  full.set_imagerepository("kubeedge");
  full.set_cgroupdriver(joinconfig::systemd);
  full.set_remoteruntimeendpoint("unix:///r.sock");
  full.set_hubprotocol(joinconfig::quic);
  full.set_cloudcorehostip("10.0.0.3");
  ::vorn::io::api::common::v1alpha1::ObjectMeta stamped;
  stamped.set_name("c1");
  stamped.mutable_creationtimestamp()->set_timestamp(1740787200);
  const std::string json = V1alpha1ToJSON(&stamped, full);
  EXPECT_EQ(json.substr(json.find(R"("spec")")),
            R"("spec":{"desc":"d","nodeLabels":{"k":"v"},"imageRepository":"kubeedge",)"
            R"("remoteRuntimeEndpoint":"unix:///r.sock","cgroupDriver":"systemd","hubProtocol":"quic",)"
            R"("cloudCoreHostIP":"10.0.0.3"},"status":{}})");
  auto back = V1alpha1FromJSON(json);
  ASSERT_TRUE(back.ok()) << back.status();
  // Comparing serialized bytes works here because the label map holds a single entry, so map order
  // cannot make equal specs differ.
  EXPECT_EQ(back->spec().SerializeAsString(), full.SerializeAsString());
}

}  // namespace
}  // namespace vorn::portune::biz::singjoinconfig
