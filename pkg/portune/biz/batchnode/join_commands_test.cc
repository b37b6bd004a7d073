/*
 * Pins the exact text of the join commands, because operators paste it into a shell and a changed
 * flag, order or quote matters. Most cases start from the Unit and Node fixtures, alter a few
 * fields and pass the result through ViewOf into the command builders. The fixture class fixes the
 * time zone, since the online command prints a local date. Further tests cover agreement between
 * the API versions, refused tokens, the properties source and the choice of host.
 */
#include "pkg/portune/biz/batchnode/join_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "pkg/kubeclient/machinery/status.h"

namespace vorn::portune::biz::batchnode {
namespace {

namespace v1alpha1 = ::vorn::io::api::batch::v1alpha1;
namespace v1alpha2 = ::vorn::io::api::batch::v1alpha2::batchnode;

// exp 1740787200 = 2025-03-01 00:00:00 UTC; the signature part holds "_".
const std::string kToken = absl::StrCat(
    "0f1e2d.eyJhbGciOiJIUzI1NiJ9.",
    absl::StrReplaceAll(absl::Base64Escape(R"({"exp":1740787200})"), {{"+", "-"}, {"/", "_"}}), ".c2ln_bmF0-dXJl");

// Gives the five ports and settings distinct values, so a swapped argument shows up in the
// expected text. Two hosts are listed to exercise the cut at the first comma.
EdgeUnit Unit() {
  EdgeUnit unit;
  unit.metadata.name = "unit-a";
  unit.spec.cluster_ref = "member-1";
  unit.spec.kubeedge_version = "v1.17.0";
  auto& p = unit.spec.cloud_core_protocol;
  p.cloudcore_host = "10.0.0.1,10.0.0.2";
  p.websocket_port = 30000;
  p.quic_port = 30001;
  p.http_server_port = 30002;
  p.cloud_stream_port = 30003;
  p.tunnel_port = 30004;
  return unit;
}

// Leaves the node's own host and labels unset; the default case therefore takes the host from the
// unit and prints no label flag.
v1alpha2::BatchNode Node() {
  v1alpha2::BatchNode node;
  node.mutable_metadata()->set_name("batch-a");
  auto* spec = node.mutable_spec();
  spec->set_nodenameprefix("edge");
  spec->set_edgerepo("registry.example.com/kubeedge");
  spec->set_socketaddress("unix:///run/containerd/containerd.sock");
  spec->set_drivertype(v1alpha2::systemd);
  spec->set_transportprotocol(v1alpha2::websocket);
  return node;
}

// Sets the process-wide time zone for the duration of a test and puts the former state back
// afterwards, including the state of having no TZ at all.
class JoinCommandsTest : public ::testing::Test {
 protected:
  // POSIX zone strings count west of Greenwich as positive, so "CST-8" means eight hours ahead of
  // UTC. The token's midnight UTC expiry therefore prints as 08:00:00 +0800 CST. The tzset call
  // makes the C library take up the new value.
  void SetUp() override {
    // Copied into a string before setenv runs, because the pointer from getenv may not survive a
    // change to the environment. A null result leaves old_tz_ empty, which tells TearDown to unset
    // the variable.
    if (const char* old = std::getenv("TZ")) old_tz_ = old;
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
  }
  void TearDown() override {
    if (old_tz_) {
      ::setenv("TZ", old_tz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  std::optional<std::string> old_tz_;
};

// One row of the table: an edit to the default node and unit, and the texts expected from it. The
// online text omits the date line, which the loop puts in front.
struct CommandCase {
  std::string name;
  std::function<void(v1alpha2::BatchNode&, EdgeUnit&)> change;
  std::string online;   // the join line of the online command
  std::string offline;  // the offline join command
};

// Runs both builders on the same inputs, so that the two formats stay in step on host, transport,
// quoting and labels while differing in token and flag order.
TEST_F(JoinCommandsTest, ExactTextsForATableOfInputs) {
  const std::string tok = kToken;
  const std::vector<CommandCase> cases = {
      {"websocket with the unit's first host", [](auto&, auto&) {},
       "vornadm join --cloudcore-host=10.0.0.1 --websocket-port=30000 --protocol-type=websocket --node-prefix=edge "
       "--token=" + tok + " --cgroup-driver=systemd --remote-runtime-endpoint=unix:///run/containerd/containerd.sock "
       "--version=v1.17.0 --batch-name=batch-a --edge-registry=registry.example.com/kubeedge --http-port=30002 "
       "--stream-port=30003 --tunnel-port=30004",
       "vornadm join --cloudcore-host=10.0.0.1 --websocket-port=30000 --protocol-type=websocket --node-prefix=edge "
       "--remote-runtime-endpoint=unix:///run/containerd/containerd.sock --cgroup-driver=systemd --version=v1.17.0 "
       "--batch-name=batch-a --edge-registry=registry.example.com/kubeedge --http-port=30002 --stream-port=30003 "
       "--tunnel-port=30004"},
      {"quic, the node's own host, cgroupfs, labels",
       [](v1alpha2::BatchNode& n, EdgeUnit&) {
         // Switches flag, port and protocol word together: --quic-port=30001 with
         // --protocol-type=quic. The labels below are inserted as b, then a, and must still come
         // out as a=1,b=2.
         n.mutable_spec()->set_transportprotocol(v1alpha2::quic);
         // The node's own host wins over both hosts of the unit.
         n.mutable_spec()->set_cloudcorehostip("192.168.1.9");
         n.mutable_spec()->set_drivertype(v1alpha2::cgroupfs);
         (*n.mutable_spec()->mutable_nodelabels())["b"] = "2";
         (*n.mutable_spec()->mutable_nodelabels())["a"] = "1";
       },
       "vornadm join --cloudcore-host=192.168.1.9 --quic-port=30001 --protocol-type=quic --node-prefix=edge --token=" +
           tok + " --cgroup-driver=cgroupfs --remote-runtime-endpoint=unix:///run/containerd/containerd.sock "
           "--version=v1.17.0 --batch-name=batch-a --edge-registry=registry.example.com/kubeedge --http-port=30002 "
           "--stream-port=30003 --tunnel-port=30004 --labels=a=1,b=2",
       "vornadm join --cloudcore-host=192.168.1.9 --quic-port=30001 --protocol-type=quic --node-prefix=edge "
       "--remote-runtime-endpoint=unix:///run/containerd/containerd.sock --cgroup-driver=cgroupfs --version=v1.17.0 "
       "--batch-name=batch-a --edge-registry=registry.example.com/kubeedge --http-port=30002 --stream-port=30003 "
       "--tunnel-port=30004 --labels=a=1,b=2"},
      {"no hosts at all, an unnamed transport and driver number",
       [](v1alpha2::BatchNode& n, EdgeUnit& u) {
         // With the node's host unset as well, the flag stays in the command with nothing after
         // the equals sign.
         u.spec.cloud_core_protocol.cloudcore_host.clear();
         // A number other than quic's falls back to the WebSocket flag and port 30000, rather than
         // failing.
         n.mutable_spec()->set_transportprotocol(static_cast<v1alpha2::BatchNodeTransportProtocolType>(5));
         // Has no name in the enumeration, so the digits appear as --cgroup-driver=7.
         n.mutable_spec()->set_drivertype(static_cast<v1alpha2::BatchNodeDriverType>(7));
       },
       "vornadm join --cloudcore-host= --websocket-port=30000 --protocol-type=websocket --node-prefix=edge --token=" +
           tok + " --cgroup-driver=7 --remote-runtime-endpoint=unix:///run/containerd/containerd.sock "
           "--version=v1.17.0 --batch-name=batch-a --edge-registry=registry.example.com/kubeedge --http-port=30002 "
           "--stream-port=30003 --tunnel-port=30004",
       "vornadm join --cloudcore-host= --websocket-port=30000 --protocol-type=websocket --node-prefix=edge "
       "--remote-runtime-endpoint=unix:///run/containerd/containerd.sock --cgroup-driver=7 --version=v1.17.0 "
       "--batch-name=batch-a --edge-registry=registry.example.com/kubeedge --http-port=30002 --stream-port=30003 "
       "--tunnel-port=30004"},
      {"values a shell would read as more than a word are quoted",
       [](v1alpha2::BatchNode& n, EdgeUnit& u) {
         // Unquoted, a shell would run the part in parentheses; single quotes keep it as literal
         // text.
         u.spec.kubeedge_version = "v1.17.0$(id)";
         // The cut at the comma comes before the quoting, so the result is 'edge host;reboot' with
         // the second host gone.
         u.spec.cloud_core_protocol.cloudcore_host = "edge host;reboot,10.0.0.2";
         n.mutable_spec()->set_nodenameprefix("a`b`");
         n.mutable_spec()->set_edgerepo("reg.example.com/x; rm -rf /");
         n.mutable_spec()->set_socketaddress("unix:///run/it's.sock");
         // The pipe forces quotes around the name. In the label below, the space causes the quotes
         // to enclose the entire zone=east 1 pair, not just its value.
         n.mutable_metadata()->set_name("batch|sh");
         (*n.mutable_spec()->mutable_nodelabels())["zone"] = "east 1";
       },
       "vornadm join --cloudcore-host='edge host;reboot' --websocket-port=30000 --protocol-type=websocket "
       "--node-prefix='a`b`' --token=" + tok + " --cgroup-driver=systemd "
       "--remote-runtime-endpoint='unix:///run/it'\\''s.sock' --version='v1.17.0$(id)' --batch-name='batch|sh' "
       "--edge-registry='reg.example.com/x; rm -rf /' --http-port=30002 --stream-port=30003 --tunnel-port=30004 "
       "--labels='zone=east 1'",
       "vornadm join --cloudcore-host='edge host;reboot' --websocket-port=30000 --protocol-type=websocket "
       "--node-prefix='a`b`' --remote-runtime-endpoint='unix:///run/it'\\''s.sock' --cgroup-driver=systemd "
       "--version='v1.17.0$(id)' --batch-name='batch|sh' --edge-registry='reg.example.com/x; rm -rf /' "
       "--http-port=30002 --stream-port=30003 --tunnel-port=30004 --labels='zone=east 1'"},
  };
  Properties props;
  props.kubeedge_cert_save = "tar -xzf response.tar -C /etc/kubeedge";
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row because the row's edit changes them in place.
    v1alpha2::BatchNode node = Node();
    EdgeUnit unit = Unit();
    c.change(node, unit);

    absl::StatusOr<std::vector<Command>> online = OnlineCommand(kToken, ViewOf(node), unit);
    ASSERT_TRUE(online.ok()) << online.status();
    // Compares the whole list, which also fixes the number and order of the entries. The second
    // entry carries raw Unix seconds, free of any time zone.
    EXPECT_EQ(*online, (std::vector<Command>{
                           {"Execute the command and access the node",
                            "# token expired time: 2025-03-01 08:00:00 +0800 CST\n" + c.online},
                           {"Expired time", "1740787200"},
                       }));

    // The lambda returns plain Properties, which std::function converts to the StatusOr that
    // PropertiesSource promises.
    absl::StatusOr<std::vector<Command>> offline = OfflineCommand(ViewOf(node), unit, [&] { return props; });
    ASSERT_TRUE(offline.ok()) << offline.status();
    EXPECT_EQ(*offline, (std::vector<Command>{
                            {"Save cert in the file of response.tar", props.kubeedge_cert_save},
                            {"Execute the command and access the node", c.offline},
                        }));
  }
}

// Guards the shared View template: the same node in either version must lead to identical online
// commands.
TEST_F(JoinCommandsTest, BothApiVersionsGiveTheSameCommands) {
  v1alpha2::BatchNode node2 = Node();
  (*node2.mutable_spec()->mutable_nodelabels())["a"] = "1";
  v1alpha1::BatchNode node1;
  // Reads v1alpha2 bytes as a v1alpha1 message, which carries the values over only where field
  // numbers and wire types match. A field that did not line up would show as a difference between
  // the two commands.
  ASSERT_TRUE(node1.ParseFromString(node2.SerializeAsString()));
  auto from1 = OnlineCommand(kToken, ViewOf(node1), Unit());
  auto from2 = OnlineCommand(kToken, ViewOf(node2), Unit());
  ASSERT_TRUE(from1.ok() && from2.ok());
  EXPECT_EQ(*from1, *from2);

  // Also checks that AppendCommands fills a real response field and keeps the order, with the
  // expiry second.
  v1alpha1::JoinHelpResponse answer;
  AppendCommands(*from1, answer.mutable_online());
  ASSERT_EQ(answer.online_size(), 2);
  EXPECT_EQ(answer.online(1).title(), "Expired time");
  EXPECT_EQ(answer.online(1).command(), "1740787200");
}

// A token whose expiry cannot be read must yield an error instead of a join command.
TEST_F(JoinCommandsTest, OnlineRefusesATokenWithoutExpiry) {
  struct Case {
    std::string token;
    std::string message;
  };
  // The first two tokens have fewer than the four dot-separated parts required. The last has four,
  // with the JSON in the third, but its exp is the string "1" and not a number.
  const std::vector<Case> cases = {
      {"", "failed to get expired time, err invalid token format: expected 4 parts"},
      {"a.b.c", "failed to get expired time, err invalid token format: expected 4 parts"},
      {"a.b." + absl::StrReplaceAll(absl::Base64Escape(R"({"exp":"1"})"), {{"+", "-"}, {"/", "_"}}) + ".d",
       "failed to get expired time, err exp field is not a valid number"},
  };
  for (const Case& c : cases) {
    auto got = OnlineCommand(c.token, ViewOf(Node()), Unit());
    ASSERT_FALSE(got.ok()) << c.token;
    EXPECT_EQ(got.status().code(), absl::StatusCode::kInternal);
    EXPECT_EQ(got.status().message(), c.message);
  }
}

// Overrides the zone chosen in SetUp; TearDown restores the original, so no cleanup is needed
// here. The date moves to 00:00:00 +0000 UTC while the seconds stay at 1740787200.
TEST_F(JoinCommandsTest, TheDateLineFollowsTheZoneTheExpiryDoesNot) {
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  auto got = OnlineCommand(kToken, ViewOf(Node()), Unit());
  ASSERT_TRUE(got.ok());
  // Including the newline and the start of the command proves that the join line is not swallowed
  // by the shell comment above it.
  EXPECT_TRUE((*got)[0].command.starts_with("# token expired time: 2025-03-01 00:00:00 +0000 UTC\nvornadm join "));
  EXPECT_EQ((*got)[1].command, "1740787200");
}

TEST_F(JoinCommandsTest, PropertiesFeedTheOfflineAndDecompressionCommands) {
  // No ConfigMap: the reader answers empty texts and no error.
  integration::dynamicproperties::Reader missing(
      [](const std::string&, const std::string&) -> absl::StatusOr<std::shared_ptr<const kubeclient::ConfigMap>> {
        return kubeclient::NewNotFound("", "configmap", "dynamic-properties-config");
      },
      "vorn-system");
  // Captures the reader by reference, so the reader has to stay in scope while this source is in
  // use.
  PropertiesSource from_missing = [&] { return missing.GetVornPortuneProperties(); };
  auto offline = OfflineCommand(ViewOf(Node()), Unit(), from_missing);
  ASSERT_TRUE(offline.ok()) << offline.status();
  // An absent text still keeps its entry, so the join command remains second in the list.
  EXPECT_EQ((*offline)[0].command, "");
  auto unpack = DecompressionCommand(from_missing);
  ASSERT_TRUE(unpack.ok()) << unpack.status();
  EXPECT_EQ(*unpack, (std::vector<Command>{{"installation package decompression command", ""}}));

  Properties props;
  props.vornadm_decompress = "tar -xzf vornadm.tar.gz";
  unpack = DecompressionCommand([&] { return props; });
  ASSERT_TRUE(unpack.ok());
  EXPECT_EQ((*unpack)[0].command, "tar -xzf vornadm.tar.gz");

  // Spells out the StatusOr type because the lambda would otherwise return a bare Status.
  PropertiesSource broken = [] { return absl::StatusOr<Properties>(absl::InternalError("bad yaml")); };
  // Both builders must wrap the source's error in the same prefix and report it as Internal.
  for (const auto& got : {OfflineCommand(ViewOf(Node()), Unit(), broken), DecompressionCommand(broken)}) {
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.status().code(), absl::StatusCode::kInternal);
    EXPECT_EQ(got.status().message(), "failed to get vorn-portune properties, err bad yaml");
  }
}

TEST(CloudCoreHostTest, FirstUnitHostUnlessTheNodeNamesOne) {
  EXPECT_EQ(GetCloudCoreHostIP("", "10.0.0.1,10.0.0.2"), "10.0.0.1");
  EXPECT_EQ(GetCloudCoreHostIP("", "10.0.0.1"), "10.0.0.1");
  // Spaces around the host are kept, as the cut looks for nothing but the comma.
  EXPECT_EQ(GetCloudCoreHostIP("", " 10.0.0.1 ,x"), " 10.0.0.1 ");
  // A leading comma makes the cut fall at position 0, giving an empty host; the second entry is
  // not tried.
  EXPECT_EQ(GetCloudCoreHostIP("", ",10.0.0.2"), "");
  EXPECT_EQ(GetCloudCoreHostIP("", ""), "");
  EXPECT_EQ(GetCloudCoreHostIP("edge.example.com", "10.0.0.1"), "edge.example.com");
}

}  // namespace
}  // namespace vorn::portune::biz::batchnode
