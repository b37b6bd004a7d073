/*
 * Checks that EncodeResponse gives the same bytes whichever way a handler leaves its answer: as a
 * message, as whole wire bytes, or as items beside a message. The expected bytes come from
 * protobuf's own serialization of the full message. A second test covers items given in both
 * places, which must fail.
 */
#include "pkg/portune/grpcserver/response_encoder.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/portune/grpcserver/testdata/fixture.pb.h"

namespace vorn::portune::grpcserver {
namespace {

namespace fixture = ::vorn::io::api::fixture::v1alpha1;

// Sets a single label, since a map with more entries has no fixed order on the wire and the byte
// comparisons could then fail.
fixture::NodeGroup Group(const std::string& name) {
  fixture::NodeGroup group;
  group.mutable_metadata()->set_name(name);
  (*group.mutable_metadata()->mutable_labels())["app"] = name;
  return group;
}

// Each way a handler gives its answer goes out as the bytes of the message
// holding that answer.
TEST(EncodeResponse, SendsTheBytesTheWholeAnswerSerializesTo) {
  fixture::ListNodeGroupsResponse full;
  *full.add_items() = Group("a");
  *full.add_items() = fixture::NodeGroup();  // an item of no bytes
  *full.add_items() = Group(std::string(200, 'b'));
  // A field other than items, which the encoder has to take from the message while the items come
  // as bytes.
  full.add_seen_metadata("after=the items");
  std::vector<std::string> kept;
  for (const auto& item : full.items()) kept.push_back(item.SerializeAsString());

  struct Case {
    const char* name;
    fixture::ListNodeGroupsResponse response;  // what the handler left in the message
    domainobj::keys::WireBytes wire;
    std::string want;
  };
  // The answer without its items: the encoder refuses a message that still holds items when they
  // are also given as bytes.
  fixture::ListNodeGroupsResponse rest = full;
  rest.clear_items();
  const std::string whole = full.SerializeAsString();
  const auto* items = fixture::ListNodeGroupsResponse::descriptor()->FindFieldByName("items");
  std::vector<Case> cases;
  cases.push_back({"the message", full, {}, whole});
  cases.push_back({"whole bytes", {}, {.whole = whole}, whole});
  cases.push_back({"items around the rest", rest, {.items_field = items, .items = {kept.begin(), kept.end()}}, whole});
  // With the items field named but no items given, the message's other fields must still go out.
  cases.push_back({"no items", rest, {.items_field = items}, rest.SerializeAsString()});
  // The reverse case: an empty message, so the output is the one item with its tag and length.
  cases.push_back({"only items", {}, {.items_field = items, .items = {kept[0]}},
                   [&] {
                     fixture::ListNodeGroupsResponse one;
                     *one.add_items() = full.items(0);
                     return one.SerializeAsString();
                   }()});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    absl::Status status = EncodeResponse(c.response, c.wire, &out);
    ASSERT_TRUE(status.ok()) << status;
    EXPECT_EQ(out, c.want);
  }
}

// The refusal comes from the step that serializes around the items; EncodeResponse turns it into
// Internal and puts the marshaling prefix before its text.
TEST(EncodeResponse, ItemsBesideItemsInTheMessageAreRefused) {
  fixture::ListNodeGroupsResponse response;
  *response.add_items() = Group("a");
  const std::string item = Group("b").SerializeAsString();
  domainobj::keys::WireBytes wire{.items_field = fixture::ListNodeGroupsResponse::descriptor()->FindFieldByName("items"),
                                  .items = {item}};
  std::string out;
  absl::Status status = EncodeResponse(response, wire, &out);
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(status.message(),
            "grpc: error while marshaling: field vorn.io.api.fixture.v1alpha1.ListNodeGroupsResponse.items is not "
            "empty");
}

}  // namespace
}  // namespace vorn::portune::grpcserver
