#include "pkg/integration/quarn/list_items_wire.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pkg/utils/grpc/peer_message.h"
#include "quarn.io/api/core/v1alpha1/event.pb.h"
#include "quarn.io/api/core/v1alpha1/pod.pb.h"

namespace vorn::integration::quarn {
namespace {

namespace qcore = ::quarn::io::api::core::v1alpha1;

// One length-delimited field, its number below 16.
std::string Field(int number, const std::string& value) {
  return std::string(1, static_cast<char>(number << 3 | 2)) + static_cast<char>(value.size()) + value;
}

// A pod's bytes as a list item; `extra_metadata` is appended to its metadata.
std::string Pod(const std::string& ns, const std::string& name, const std::string& extra_metadata = "") {
  qcore::Pod pod;
  pod.mutable_metadata()->set_namespace_(ns);
  pod.mutable_metadata()->set_name(name);
  return Field(1, Field(3, pod.metadata().SerializeAsString() + extra_metadata));
}

// metadata.name sent as a number: the strict parse refuses the item.
const std::string kMistypedName = std::string("\x08\x07", 2);

std::string Pagination() {
  qcore::ListPodsResponse page;
  page.mutable_pagination()->set_total(5);
  return page.SerializeAsString();
}

bool InApps(std::string_view ns) { return ns == "apps"; }

// The names of the pods the shown bytes parse to, strictly; the parse's
// fault when they do not.
absl::StatusOr<std::vector<std::string>> ShownPods(const std::string& bytes) {
  auto shown = ItemsShownWire(bytes, *qcore::ListPodsResponse::descriptor(), InApps);
  if (!shown) return absl::NotFoundError("unread");
  qcore::ListPodsResponse resp;
  if (absl::Status st = utils::grpc::ParsePeerMessage(*shown, &resp); !st.ok()) return st;
  EXPECT_EQ(resp.pagination().total(), 5);
  std::vector<std::string> names;
  for (const auto& p : resp.items()) names.push_back(p.metadata().name());
  return names;
}

TEST(ItemsShownWireTest, LeavesOutTheItemsOfOtherNamespacesBeforeAnyIsParsed) {
  using Names = absl::StatusOr<std::vector<std::string>>;
  const Names bad_wire = absl::InvalidArgumentError("proto: cannot parse invalid wire-format data");
  struct Case {
    const char* name;
    std::string bytes;
    Names want;
  } cases[] = {
      {"shown and not, paging kept", Pod("apps", "a") + Pagination() + Pod("default", "d") + Pod("apps", "b"),
       Names({"a", "b"})},
      {"an item that does not decode outside", Pod("apps", "a") + Pod("default", "bad", kMistypedName) + Pagination(),
       Names({"a"})},
      {"an item that does not decode inside", Pod("apps", "a") + Pod("apps", "bad", kMistypedName) + Pagination(),
       bad_wire},
      // As parsed, the last namespace given wins, in one metadata or in the
      // next one merged into it.
      {"two namespaces in one metadata", Pod("apps", "a", Field(2, "default")) + Pagination(), Names(std::vector<std::string>{})},
      {"a second metadata", Field(1, Field(3, Field(2, "default")) + Field(3, Field(1, "m") + Field(2, "apps"))) +
                                Pagination(),
       Names({"m"})},
      {"no namespace at all", Field(1, Field(3, Field(1, "x"))) + Pagination(), Names(std::vector<std::string>{})},
      {"an unknown field beside the items", Pod("apps", "a") + std::string("\x78\x01", 2) + Pagination(),
       Names({"a"})},
      {"an item cut short", Pod("apps", "a") + Pagination() + std::string("\x0a\x09", 2) + "abc",
       absl::NotFoundError("unread")},
      {"a namespace sent as a number", Field(1, Field(3, std::string("\x10\x01", 2))) + Pagination(),
       absl::NotFoundError("unread")},
      {"items sent as a number", std::string("\x08\x01", 2) + Pagination(), absl::NotFoundError("unread")},
  };
  for (const Case& c : cases) EXPECT_EQ(ShownPods(c.bytes), c.want) << c.name;
}

TEST(ItemsShownWireTest, AnEventStandsInTheNamespaceOfWhatItIsAbout) {
  qcore::ListEventsResponse list;
  for (const char* about : {"apps", "default"}) {
    auto* e = list.add_items();
    e->mutable_involved_object()->set_namespace_(about);
    e->mutable_involved_object()->set_name(std::string("p-") + about);
  }
  auto shown = ItemsShownWire(list.SerializeAsString(), *qcore::ListEventsResponse::descriptor(), InApps);
  ASSERT_TRUE(shown.has_value());
  qcore::ListEventsResponse resp;
  ASSERT_TRUE(resp.ParseFromString(*shown));
  ASSERT_EQ(resp.items_size(), 1);
  EXPECT_EQ(resp.items(0).involved_object().name(), "p-apps");
}

}  // namespace
}  // namespace vorn::integration::quarn
