// The node-group objects written into member clusters and read back.
#include "pkg/portune/biz/nodegroup/nodegroup_object.h"

#include <gtest/gtest.h>

#include "core/v1alpha1/nodegroup.pb.h"
#include "core/v1alpha2/nodegroup/nodegroup.pb.h"
#include "absl/strings/match.h"
#include "google/protobuf/text_format.h"
#include "pkg/portune/biz/nodegroup/nodegroup_service.h"

namespace vorn::portune::biz::nodegroup {
namespace {

namespace v1 = ::vorn::io::api::core::v1alpha1;
namespace v2 = ::vorn::io::api::core::v1alpha2::nodegroup;

// A text that does not parse is recorded as a failure with the text shown, but does not stop the
// test: the caller goes on with whatever the message holds by then.
template <class M>
M Parse(const std::string& text) {
  M m;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &m)) << text;
  return m;
}

// The JSON is compared as a string, so member order, escaping and omitted members all count.
// Labels come out sorted by key (b, a in the request, a, b in the JSON), nodes keep the request's
// order (n2, n1), and the metadata's cluster is not written.
TEST(NodeGroupObjectTest, ReplacementIsAKubernetesDocumentInItsMemberOrder) {
  struct Case {
    const char* name;
    // Read into the update request of both versions, so it can use only fields that both have; a
    // workspaceId would not fit.
    const char* request;  // UpdateNodeGroupRequest
    const char* json;
  } cases[] = {
      {"no creation time: null, empty spec members and status left empty",
       R"pb(metadata { name: "g1" } spec {})pb",
       R"({"kind":"NodeGroup","apiVersion":"apps.kubeedge.io/v1alpha1","metadata":{"name":"g1","creationTimestamp":null},"spec":{},"status":{}})"},
      {"members, labels and a time",
       R"pb(metadata { name: "g1" resourceVersion: "7" creationTimestamp { timestamp: 1700000000 }
                       labels { key: "b" value: "2" } labels { key: "a" value: "<1>" } cluster: "edge-1" }
            spec { nodes: "n2" nodes: "n1" matchLabels { key: "zone" value: "a&b" } })pb",
       R"({"kind":"NodeGroup","apiVersion":"apps.kubeedge.io/v1alpha1","metadata":{"name":"g1","resourceVersion":"7",)"
       R"("creationTimestamp":"2023-11-14T22:13:20Z","labels":{"a":"\u003c1\u003e","b":"2"}},)"
       R"("spec":{"nodes":["n2","n1"],"matchLabels":{"zone":"a\u0026b"}},"status":{}})"},
  };
  // One expected text serves both versions: the template takes only nodes and labels from the
  // version's spec, so the two cannot differ in the result.
  for (const Case& c : cases) {
    auto v1req = Parse<v1::UpdateNodeGroupRequest>(c.request);
    auto v2req = Parse<v2::UpdateNodeGroupRequest>(c.request);
    EXPECT_EQ(*ConvNodeGroupSpecToCRJSON(&v1req.metadata(), v1req.spec()), c.json) << c.name;
    EXPECT_EQ(*ConvNodeGroupSpecToCRJSON(&v2req.metadata(), v2req.spec()), c.json) << c.name;
  }
  // Null metadata, as an update request without metadata passes it, still gives a metadata object
  // holding the null creation time.
  EXPECT_EQ(*ConvNodeGroupSpecToCRJSON(nullptr, v1::NodeGroupSpec()),
            R"({"kind":"NodeGroup","apiVersion":"apps.kubeedge.io/v1alpha1","metadata":{"creationTimestamp":null},"spec":{},"status":{}})");
}

// The request's cluster and workspaceId stay out of the object, since only metadata and spec are
// copied. Unlike the replacement, apiVersion comes before kind, and there is neither a null
// creationTimestamp nor an empty status.
TEST(NodeGroupObjectTest, CreationIsTheMessagesOwnFormWithoutZeroMembers) {
  auto req = Parse<v2::CreateNodeGroupRequest>(
      R"pb(cluster: "edge-1" workspaceId: 3 metadata { name: "g1" labels { key: "t" value: "x" } }
           spec { matchLabels { key: "zone" value: "a" } })pb");
  EXPECT_EQ(*NodeGroupCreationJSON<v2::NodeGroup>(req),
            R"({"apiVersion":"apps.kubeedge.io/v1alpha1","kind":"NodeGroup","metadata":{"name":"g1","labels":{"t":"x"}},)"
            R"("spec":{"matchLabels":{"zone":"a"}}})");
  // A time without its seconds cannot be written.
  v1::CreateNodeGroupRequest broken;
  broken.mutable_metadata()->set_name("g1");
  // Calling the mutable accessor is enough to make the time present while its seconds stay unset,
  // which is the state the encoder refuses.
  broken.mutable_metadata()->mutable_creationtimestamp();
  EXPECT_FALSE(NodeGroupCreationJSON<v1::NodeGroup>(broken).ok());
}

// The stored text has members such as managedFields, fieldsV1 and the made-up "future"; decoding
// must succeed with them there.
TEST(NodeGroupObjectTest, StoredObjectsReadBackWhateverTheClusterAdded) {
  const std::string stored =
      R"({"apiVersion":"apps.kubeedge.io/v1alpha1","kind":"NodeGroup",)"
      R"("metadata":{"name":"g1","uid":"u-1","creationTimestamp":"2024-05-01T10:00:00+02:00","generation":2,)"
      R"("managedFields":[{"manager":"kubectl","operation":"Update","apiVersion":"apps.kubeedge.io/v1alpha1",)"
      R"("time":"2024-05-01T08:00:00Z","fieldsType":"FieldsV1","fieldsV1":{"f:spec":{}}}],"finalizers":["f"]},)"
      R"("spec":{"nodes":["n1"],"matchLabels":{"zone":"a"},"future":1},)"
      R"("status":{"nodeStatuses":[{"nodeName":"n1","readyStatus":"Ready","selectionStatus":"Succeeded"}]}})";
  auto group = DecodeNodeGroup<v1::NodeGroup>(stored);
  ASSERT_TRUE(group.ok()) << group.status();
  EXPECT_EQ(group->metadata().name(), "g1");
  // The offset is applied: 10:00 at +02:00 is 08:00 UTC, which is 1714550400.
  EXPECT_EQ(group->metadata().creationtimestamp().timestamp(), 1714550400);
  EXPECT_EQ(group->spec().nodes(0), "n1");
  EXPECT_EQ(group->status().nodestatuses(0).selectionstatus(), "Succeeded");

  // An unknown member is tolerated, a known one of the wrong type is not: nodes is a string here
  // where a list is expected.
  auto broken = DecodeNodeGroup<v2::NodeGroup>(R"({"spec":{"nodes":"n1"}})");
  EXPECT_EQ(broken.status().code(), absl::StatusCode::kUnknown);
  EXPECT_TRUE(absl::StartsWith(broken.status().message(), "parse JSON to resources failed: ")) << broken.status();
}

}  // namespace
}  // namespace vorn::portune::biz::nodegroup
