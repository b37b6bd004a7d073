/*
 * Runs the node lookups against a mocked core client whose scripted replies are written in
 * protobuf text format. The reply lambdas check the outgoing request as well as fill in the
 * response, so a wrong selector or page shows up inside the call. ListNode also needs units, which
 * AddUnit has to store before the call so that the fixture's informer can find them by cluster.
 */
#include "pkg/portune/biz/edgeunit/master_node.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "google/protobuf/text_format.h"
#include "pkg/portune/biz/edgeunit/edgeunit_fixture.h"

namespace vorn::portune::biz::edgeunit {
namespace {

namespace core = ::quarn::io::api::core::v1alpha1;
using ::testing::_;
using ::testing::DoAll;
using ::testing::Return;
using ::testing::SetArgPointee;

// Empty text parses into a response without nodes, which is how the cases below say that a label
// matched nothing. A malformed text fails the test but still returns a message.
core::ListNodesResponse Nodes(const std::string& text) {
  core::ListNodesResponse r;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &r)) << text;
  return r;
}

class MasterNodeTest : public testing::EdgeUnitFixture {};

TEST_F(MasterNodeTest, FirstMasterNodeIP) {
  // The hostname comes first and the address type is in lower case, so the lookup has to go by
  // type, ignoring case, and not by position.
  const std::string internal_second =
      R"(items { metadata { name: "m1" } status { addresses { type: "Hostname" address: "m1" }
                                                 addresses { type: "internalip" address: "10.0.0.1" } } })";
  // m2 has a usable address on purpose: the expected error shows that the search does not go past
  // the first node.
  const std::string no_internal =
      R"(items { metadata { name: "m1" } status { addresses { type: "Hostname" address: "m1" } } }
         items { metadata { name: "m2" } status { addresses { type: "InternalIP" address: "10.0.0.2" } } })";
  struct Case {
    std::string name;
    // The length also sets how many calls are expected. A single entry means that the second label
    // must not be asked.
    std::vector<std::pair<absl::Status, std::string>> answers;  // per label, in order
    absl::StatusOr<std::string> want;
  };
  const std::vector<Case> cases = {
      {"control-plane label answers", {{absl::OkStatus(), internal_second}}, "10.0.0.1"},
      {"only the older master label", {{absl::OkStatus(), ""}, {absl::OkStatus(), internal_second}}, "10.0.0.1"},
      {"no master node", {{absl::OkStatus(), ""}, {absl::OkStatus(), ""}},
       absl::UnknownError("not exists any master node")},
      {"the first node decides", {{absl::OkStatus(), no_internal}}, absl::UnknownError("not obtained the node m1 internal ip")},
      {"listing fails", {{absl::Status(absl::StatusCode::kUnavailable, "down"), ""}},
       absl::UnknownError("failed to list master node with label node-role.kubernetes.io/control-plane: "
                          "rpc error: code = Unavailable desc = down")},
  };
  const std::vector<std::string> selectors = {"node-role.kubernetes.io/control-plane", "node-role.kubernetes.io/master"};
  // Expectations of the case before are checked and dropped at the start of each pass, so a call
  // that one case missed cannot be made up by the next. The sequence ties the answers to the label
  // order.
  for (const Case& c : cases) {
    ::testing::Mock::VerifyAndClearExpectations(core_.get());
    ::testing::InSequence order;
    for (size_t i = 0; i < c.answers.size(); ++i) {
      // The index is captured by value because the lambda runs after this loop has ended, when the
      // variable is gone. The case itself outlives the call and can be taken by reference.
      EXPECT_CALL(*core_, ListNodes(_, _, _))
          .WillOnce([&, i](utils::grpc::ClientCall*, const core::ListNodesRequest& req, core::ListNodesResponse* resp) {
            EXPECT_EQ(req.cluster(), "c1");
            EXPECT_EQ(req.label_selector(), selectors[i]);
            EXPECT_EQ(req.page(), 0);
            EXPECT_EQ(req.page_size(), 0);
            *resp = Nodes(c.answers[i].second);
            return c.answers[i].first;
          });
    }
    auto got = FirstMasterNodeIP(testing::CallOf({}), *core_, "c1");
    EXPECT_EQ(got.status(), c.want.status()) << c.name;
    // The values are compared only when both sides hold one, since dereferencing a failed StatusOr
    // ends the program.
    if (got.ok() && c.want.ok()) {
      EXPECT_EQ(*got, *c.want) << c.name;
    }
  }
}

TEST_F(MasterNodeTest, ListNodeMarksNodesToUpgrade) {
  AddUnit("eu1", "c1");
  core::ListNodesRequest request;
  request.set_cluster("c1");
  request.set_page(2);
  request.set_page_size(5);
  request.set_name("n");
  request.set_label_selector("zone=a");
  // These two fields are set to show that they are left out of the request sent on.
  request.set_fuzzy_name("dropped");
  request.set_node_ip("dropped");
  EXPECT_CALL(*core_, ListNodes(_, _, _))
      .WillOnce([](utils::grpc::ClientCall*, const core::ListNodesRequest& req, core::ListNodesResponse* resp) {
        // Comparing the whole printed message, not single fields, also catches a field that should
        // not have been passed on.
        EXPECT_EQ(req.DebugString(),
                  "cluster: \"c1\"\npage: 2\npage_size: 5\nname: \"n\"\n"
                  "label_selector: \"node-role.kubernetes.io/edge=,zone=a\"\n");
        *resp = Nodes(R"(
            items { metadata { name: "same" } status { system_info { kubelet_version: "v1.22.6-kubeedge-v1.12.1" } } }
            items { metadata { name: "older" annotations { key: "k" value: "v" } }
                    status { system_info { kubelet_version: "v1.22.6-kubeedge-v1.11.0" } } }
            items { metadata { name: "inside" } status { system_info { kubelet_version: "v1.12.1-x" } } }
            items { metadata { name: "bare" } }
            pagination { total: 4 })");
        return absl::OkStatus();
      });
  auto got = ListNode(testing::CallOf({}), *core_, *informer_, request);
  ASSERT_TRUE(got.ok()) << got.status();
  // All four nodes come back, since marking does not filter. "same" ends with the unit's version,
  // "older" ends with another, "inside" has it in front of a suffix, and "bare" reports no
  // version, so the last three are marked.
  ASSERT_EQ(got->items_size(), 4);
  EXPECT_TRUE(got->items(0).metadata().annotations().empty());
  for (int i : {1, 2, 3}) {
    // at() demands that the key exists, so a missing annotation cannot pass for the expected empty
    // value.
    EXPECT_EQ(got->items(i).metadata().annotations().at("vorn.io/need-upgrade"), "") << got->items(i).metadata().name();
  }
  EXPECT_EQ(got->items(1).metadata().annotations().at("k"), "v");
  EXPECT_EQ(got->pagination().total(), 4);
}

TEST_F(MasterNodeTest, ListNodeRefusals) {
  // Two units reference c2, which makes that lookup ambiguous, and none references c9.
  AddUnit("eu1", "c1");
  AddUnit("eu2", "c2");
  AddUnit("eu3", "c2");
  auto request = [](const std::string& cluster, const std::string& selector = "") {
    core::ListNodesRequest r;
    r.set_cluster(cluster);
    r.set_label_selector(selector);
    return r;
  };
  // The first call fails and later ones succeed with an empty response. The listing failure must
  // therefore be tested first; the c9 and c2 requests get past the service and are refused by the
  // unit lookup.
  EXPECT_CALL(*core_, ListNodes(_, _, _))
      .WillOnce(Return(absl::Status(absl::StatusCode::kNotFound, "no cluster")))
      .WillRepeatedly(Return(absl::OkStatus()));
  const auto ctx = testing::CallOf({});
  // The service's code survives the wrapping here, while FirstMasterNodeIP turns such errors into
  // Unknown.
  EXPECT_EQ(ListNode(ctx, *core_, *informer_, request("c1")).status(),
            absl::NotFoundError("list batch nodes failed: rpc error: code = NotFound desc = no cluster"));
  EXPECT_EQ(ListNode(ctx, *core_, *informer_, request("c9")).status(),
            absl::InvalidArgumentError("not found edgeunit by ref cluster c9"));
  EXPECT_EQ(ListNode(ctx, *core_, *informer_, request("c2")).status(),
            absl::InternalError("failed to list edgeunit with cluster, err: the cluster c2 can be referenced by only one edgeunit"));
  // "a in" lacks its value set, so the selector does not parse. Only the start of the text is
  // compared, leaving the parser's own detail open.
  auto bad = ListNode(ctx, *core_, *informer_, request("c1", "a in"));
  EXPECT_EQ(bad.status().code(), absl::StatusCode::kInternal);
  EXPECT_THAT(std::string(bad.status().message()), ::testing::StartsWith("failed to parse label selector 'a in'"));
}

}  // namespace
}  // namespace vorn::portune::biz::edgeunit
