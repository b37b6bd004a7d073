/*
 * Checks spliced output against the protobuf serializer, using DescriptorProto because it has
 * several repeated message fields with other fields around them. One test takes the items out of a
 * message, puts them back as bytes and expects the serialization of the untouched message; the
 * other goes through the inputs that must be refused.
 */
#include "pkg/utils/protowire/items_wire.h"

#include <string>
#include <vector>

#include "google/protobuf/descriptor.pb.h"
#include "gtest/gtest.h"

namespace vorn::utils::protowire {
namespace {

using google::protobuf::DescriptorProto;
using google::protobuf::FieldDescriptor;

// The items of `field` moved out of `whole` as their wire bytes; `whole`
// keeps the rest.
std::vector<std::string> TakeItems(DescriptorProto& whole, const FieldDescriptor* field) {
  // Items are serialized before the field is cleared, as clearing it destroys them.
  std::vector<std::string> items;
  const auto& reflection = *whole.GetReflection();
  for (int i = 0; i < reflection.FieldSize(whole, field); ++i) {
    items.push_back(reflection.GetRepeatedMessage(whole, field, i).SerializeAsString());
  }
  reflection.ClearField(&whole, field);
  return items;
}

// A message with fields before and after each of its repeated message
// fields, some of those holding several items.
DescriptorProto Filled() {
  // Items of `field` differ in content and one is empty, which on the wire is still a tag and a
  // length of 0.
  DescriptorProto m;
  m.set_name("unit");
  m.add_field()->set_name("a");
  m.add_field()->set_number(7);
  m.add_field();  // an item of no bytes
  m.add_nested_type()->set_name("inner");
  // The length of the item is 303: a one-byte tag, two bytes for the length 300, and the text. Its
  // own length prefix thus takes two bytes as well.
  m.add_extension()->set_type_name(std::string(300, 'x'));  // a length past one byte of varint
  m.mutable_options()->set_deprecated(true);
  m.add_reserved_range()->set_start(3);
  m.add_reserved_name("old");
  return m;
}

TEST(ItemsWireTest, IsWhatTheSerializerWritesOfTheMessageHoldingTheItems) {
  struct Case {
    const char* name;
    DescriptorProto message;
    const char* field;
  };
  DescriptorProto only_items;
  only_items.add_field()->set_name("a");
  only_items.add_field()->set_name("b");
  DescriptorProto no_items = Filled();
  no_items.clear_field();
  const std::vector<Case> cases = {
      {"first field after others", Filled(), "field"},
      {"middle field", Filled(), "extension"},
      {"field after the last but one", Filled(), "reserved_range"},
      {"no other fields", only_items, "field"},
      {"no items", no_items, "field"},
      {"empty message", DescriptorProto(), "nested_type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string want = c.message.SerializeAsString();
    // A copy, because TakeItems empties the field, while `want` comes from the message still
    // holding its items.
    DescriptorProto rest = c.message;
    const FieldDescriptor* field = DescriptorProto::descriptor()->FindFieldByName(c.field);
    const std::vector<std::string> items = TakeItems(rest, field);
    // The views point into `items`, which has to stay unchanged while they are used.
    const std::vector<std::string_view> views(items.begin(), items.end());
    auto got = SerializeWithItems(rest, field, views);
    ASSERT_TRUE(got.ok()) << got.status();
    EXPECT_EQ(*got, want);
    auto around = SerializeAroundItems(rest, field);
    ASSERT_TRUE(around.ok());
    // Writing relies on this size, so it is checked by itself, apart from the bytes.
    EXPECT_EQ(around->SizeWith(views), want.size());
  }
}

TEST(ItemsWireTest, RefusesWhatItCannotPlace) {
  const DescriptorProto empty;
  const DescriptorProto filled = Filled();
  DescriptorProto unknown;
  // One unknown number lies above the list's field and the other below it. Both are refused, since
  // the check asks whether there are unknown fields, not where they fall.
  unknown.mutable_unknown_fields()->AddVarint(1000, 1);
  DescriptorProto unknown_low;
  unknown_low.mutable_unknown_fields()->AddVarint(1, 1);
  const auto* d = DescriptorProto::descriptor();
  struct Case {
    const char* name;
    // A reference: the messages are locals declared above, and outlive the table.
    const DescriptorProto& message;
    const FieldDescriptor* field;
  };
  const std::vector<Case> cases = {
      {"not repeated", empty, d->FindFieldByName("options")},
      {"not a message", empty, d->FindFieldByName("reserved_name")},
      {"another message's", empty, google::protobuf::FileDescriptorProto::descriptor()->FindFieldByName("message_type")},
      {"no field", empty, nullptr},
      {"not empty", filled, d->FindFieldByName("field")},
      {"unknown fields", unknown, d->FindFieldByName("field")},
      {"unknown fields numbered low", unknown_low, d->FindFieldByName("field")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SerializeAroundItems(c.message, c.field).status().code(), absl::StatusCode::kInvalidArgument);
  }
}

}  // namespace
}  // namespace vorn::utils::protowire
