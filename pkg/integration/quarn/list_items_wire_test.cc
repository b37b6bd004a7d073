#include "pkg/integration/quarn/list_items_wire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg/utils/grpc/peer_message.h"
#include "quarn.io/api/core/v1alpha1/event.pb.h"
#include "quarn.io/api/core/v1alpha1/pod.pb.h"

namespace vorn::integration::quarn {
namespace {

namespace qcore = ::quarn::io::api::core::v1alpha1;

// `value` as a varint, in `width` bytes at least (the longer forms padded).
std::string Varint(uint64_t value, int width = 1) {
  std::string out;
  for (int i = 1; value >= 0x80 || i < width; ++i) {
    out += static_cast<char>((value & 0x7f) | 0x80);
    value >>= 7;
  }
  return out + static_cast<char>(value);
}

// One length-delimited field, its number below 16.
std::string Field(int number, const std::string& value) {
  return std::string(1, static_cast<char>(number << 3 | 2)) + Varint(value.size()) + value;
}

// A pod's bytes as a list item; `extra_metadata` is appended to its metadata.
std::string Pod(const std::string& ns, const std::string& name, const std::string& extra_metadata = "") {
  qcore::Pod pod;
  pod.mutable_metadata()->set_namespace_(ns);
  pod.mutable_metadata()->set_name(name);
  return Field(1, Field(3, pod.metadata().SerializeAsString() + extra_metadata));
}

// Field `number` (below 16) as `depth` groups, one in the other.
std::string Groups(int number, int depth) {
  return std::string(depth, static_cast<char>(number << 3 | 3)) + std::string(depth, static_cast<char>(number << 3 | 4));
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
      // A zero tag ends no message: read as the end, the list would be
      // answered short, without its paging.
      {"a stray zero byte between items", Pod("apps", "a") + std::string(1, '\0') + Pagination() + Pod("apps", "b"),
       absl::NotFoundError("unread")},
      {"a stray zero byte in an item's metadata",
       Field(1, Field(3, Field(2, "apps") + std::string(1, '\0') + Field(1, "a"))) + Pagination(),
       absl::NotFoundError("unread")},
      // Tags and lengths the parser does not take: past an int, or in more
      // bytes than a 32-bit one has, whatever the bytes after them.
      {"an item's length past INT_MAX",
       Pod("apps", "a") + "\x0a" + Varint(0x80000000u) + Pod("default", "d") + Pagination(),
       absl::NotFoundError("unread")},
      {"an item's length past 32 bits", Pod("apps", "a") + "\x0a" + Varint((uint64_t{1} << 32) + 4) + Field(3, "xy") +
                                            Pagination(),
       absl::NotFoundError("unread")},
      {"an item's length in ten bytes", Pod("apps", "a") + "\x0a" + Varint(4, 10) + Field(3, "xy") + Pagination(),
       absl::NotFoundError("unread")},
      {"an item's tag in six bytes",
       Pod("apps", "a") + std::string("\x8a\x80\x80\x80\x80\x00", 6) + Varint(4) + Field(3, "xy") + Pagination(),
       absl::NotFoundError("unread")},
      {"a namespace's length past INT_MAX", Field(1, Field(3, "\x12" + Varint(0xffffffffu))) + Pagination(),
       absl::NotFoundError("unread")},
      // Groups of an unknown field, as deep as the parser goes and past it.
      {"nested groups beside the items", Pod("apps", "a") + Groups(15, 90) + Pagination(), Names({"a"})},
      {"nested groups in an item outside", Field(1, Field(3, Field(2, "default") + Groups(15, 90))) + Pod("apps", "a") +
                                               Pagination(),
       Names({"a"})},
      {"groups nested too deep beside the items", Pod("apps", "a") + Groups(15, 100000) + Pagination(),
       absl::NotFoundError("unread")},
      {"groups nested too deep in an item", Field(1, Field(3, Field(2, "apps") + Groups(15, 100000))) + Pagination(),
       absl::NotFoundError("unread")},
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
