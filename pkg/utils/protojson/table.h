#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "google/protobuf/descriptor.h"
#include "pkg/utils/protojson/hooks.h"
#include "pkg/utils/protojson/profile.h"

namespace vorn::utils::protojson::internal {

struct MessageTable;

// What the codec needs of one field in one profile, computed once.
struct FieldEntry {
  const google::protobuf::FieldDescriptor* fd = nullptr;
  google::protobuf::FieldDescriptor::CppType cpp{};
  google::protobuf::FieldDescriptor::Type type{};  // the wire encoding
  int wire = 0;  // the wire type of one value
  bool bytes = false;
  bool repeated = false;
  bool map = false;
  bool nullable = false;   // kRest writes null when unset (message, proto2 scalar)
  bool in_oneof = false;   // any oneof, proto3 optional included
  int oneof_index = -1;    // real oneofs only
  bool named_enum = false; // kKube: enum written by name
  bool closed_enum = false; // an unlisted number is kept among the unknown fields
  bool packable = false;    // a repeated number, which may come packed
  std::string key;         // the written key, quoted, with its colon: "pageSize":
  std::string name;        // the key's text
  // kRest: a comma, the key and the value written when the field is not
  // set, for fields written unset (not for oneof members); and a comma and
  // the key. Written from index 1 for a message's first member.
  std::string comma_key_and_unset;
  std::string comma_key;
  // An enum's numbers 0..kEnumTexts-1 as quoted names, "" for unlisted ones.
  static constexpr int kEnumTexts = 64;
  std::vector<std::string> enum_texts;
  const MessageTable* message = nullptr;  // message fields and map values
  std::unique_ptr<FieldEntry> map_key;
  std::unique_ptr<FieldEntry> map_value;
};

struct NameRef {
  int index;
  bool json;  // matched the JSON name (kOwn: it wins over the proto name)
};

struct MessageTable {
  enum class Special { kNone, kWrapper, kUnsupported };

  const google::protobuf::Descriptor* descriptor = nullptr;
  Profile profile{};
  std::vector<FieldEntry> fields;  // declaration order
  absl::flat_hash_map<std::string, NameRef> names;
  absl::flat_hash_map<std::string, int> lower_names;  // kKube
  const TypeHook* hook = nullptr;
  Special special = Special::kNone;
  int oneof_count = 0;
  bool may_miss_required = false;  // a required field is reachable from here
  // kRest: this message and all it reaches can be written from their wire
  // form (no hook, no unsupported type, no group).
  bool wire_writable = false;
  bool reaches_map = false;  // a map field here or in any message reached
  // A list item that reaches a map is reachable from here: its wire bytes
  // depend on the order a copied map iterates in unless serialized in key
  // order, and its kept text is found by those bytes.
  bool items_reach_maps = false;
  // kRest: the most text bytes per wire byte written yet (rounded up), for
  // the room reserved before writing; it only grows.
  static constexpr std::uint32_t kMostTextPerWireByte = 64;
  mutable std::atomic<std::uint32_t> text_per_wire_byte{8};
  // Where a field number's values go, looked up for each value read from
  // the wire: numbers below kDenseNumbers by index, others by hash.
  struct NumberSlot {
    int field = -1;  // index in `fields`, -1 for none
    int wire = 0;    // the field's wire type
    bool packable = false;
  };
  static constexpr int kDenseNumbers = 256;
  std::vector<NumberSlot> dense_numbers;
  absl::flat_hash_map<int, NumberSlot> sparse_numbers;

  NumberSlot SlotOf(int number) const {
    if (number < static_cast<int>(dense_numbers.size())) return dense_numbers[number];
    auto it = sparse_numbers.find(number);
    return it == sparse_numbers.end() ? NumberSlot{} : it->second;
  }
};

// The table of a message type in a profile; built once, shared by all threads.
const MessageTable& TableFor(const google::protobuf::Descriptor* type, Profile profile);

}  // namespace vorn::utils::protojson::internal
