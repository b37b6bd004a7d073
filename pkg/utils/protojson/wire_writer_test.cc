// The REST form written from the wire bytes must be the reflective encoder's,
// byte for byte, for every kind of field.
#include "pkg/utils/protojson/wire_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/v1alpha1/objectmeta.pb.h"
#include "google/protobuf/descriptor.pb.h"
#include "google/protobuf/dynamic_message.h"
#include "google/protobuf/wire_format.h"
#include "pkg/utils/protojson/codec.h"
#include "pkg/utils/protojson/table.h"
#include "pkg/utils/protojson/testdata/fixture2.pb.h"
#include "pkg/utils/protojson/testdata/fixture3.pb.h"

namespace vorn::utils::protojson {
namespace {

namespace pb = google::protobuf;
namespace common = vorn::io::api::common::v1alpha1;
namespace fx = vorn::utils::protojson::testdata;
namespace kube = vorn::utils::protojson::testdata::kube;

// Hand-made wire bytes, for what only a parser puts into a message.
struct Wire {
  // The methods append to `bytes` and give the Wire back, so calls chain in the order the bytes
  // are to lie. Nothing is checked: a caller can build a cut-off field or a mismatched group as
  // easily as a sound one.
  std::string bytes;
  // Base 128, low seven bits first, the high bit set while more follow: 300 gives 0xAC, then 0x02.
  // The loop tests at its end so that 0 still writes its one byte.
  Wire& Varint(uint64_t v) {
    do {
      bytes.push_back(static_cast<char>((v & 0x7F) | (v > 0x7F ? 0x80 : 0)));
      v >>= 7;
    } while (v != 0);
    return *this;
  }
  // The wire type takes the low three bits, so a number from 16 up needs a second byte: 15 << 3 is
  // 120, 16 << 3 is 128, past what seven bits hold.
  Wire& Tag(int number, int wire) { return Varint((uint64_t(number) << 3) | wire); }
  Wire& VarintField(int number, uint64_t v) { return Tag(number, 0).Varint(v); }
  // Length-delimited, which on the wire is the same shape for text, bytes, a nested message and a
  // packed list. Map entries and submessages below are therefore passed in as the bytes of another
  // Wire.
  Wire& Text(int number, std::string_view v) {
    Tag(number, 2).Varint(v.size());
    bytes.append(v);
    return *this;
  }
};

template <typename M>
M Parsed(const Wire& w) {
  // ParseFromString also fails where a proto2 required field is missing, so the bytes must carry
  // those. A failed expectation does not stop the test: the message is returned as far as it was
  // read.
  M m;
  EXPECT_TRUE(m.ParseFromString(w.bytes));
  return m;
}

// A unit with nearly every kind of value, varied by `i`: at 0 the generation, replicas and ratio
// are zero, and at 3 the ratio is 0.30000000000000004, which shows digits lost in formatting.
fx::Unit RichUnit(int i) {
  fx::Unit u;
  auto* meta = u.mutable_metadata();
  meta->set_name("unit-" + std::to_string(i));
  meta->set_generation(i);
  meta->set_uid("");
  meta->mutable_creationtimestamp()->set_timestamp(-62135596800);
  (*meta->mutable_labels())["b"] = "2";
  (*meta->mutable_labels())["a"] = "1 < 2 & 3 > 0 \"q\" \\ \x01\n\t";
  (*meta->mutable_labels())["\xc3\xa9t\xc3\xa9"] = "\xf0\x9f\x98\x80 \xe2\x80\xa8 </script>";
  (*meta->mutable_annotations())["k"] = "";
  meta->add_finalizers("f/1");
  meta->add_finalizers("");
  auto* owner = meta->add_ownerreferences();
  owner->set_kind("Unit");
  owner->set_controller(false);
  auto* mf = meta->add_managedfields();
  mf->set_manager("m");
  mf->mutable_time()->set_seconds(1700000000);
  // The length is given because the text holds a NUL: 13 bytes of JSON, the NUL and 0xff make 15.
  // Without it the string would end at the NUL.
  mf->mutable_fieldsv1()->set_raw(std::string("{\"f:spec\":{}}\0\xff", 15));
  auto* spec = u.mutable_spec();
  spec->set_clusterref("c\xe4\xb8\xad");
  spec->set_replicas(-i);
  spec->set_enabled(true);
  spec->add_host_ips("10.0.0.1");
  spec->add_host_ips("");
  (*spec->mutable_labels())["zone"] = "z";
  // Starts with a NUL, so without the length of 4 this would be an empty string.
  spec->set_data(std::string("\x00\x01\xfe\xff", 4));
  spec->set_ratio(0.1 * i);
  // More than a double holds exactly, so a writer passing the number through one would change its
  // digits.
  spec->set_size(std::numeric_limits<uint64_t>::max());
  spec->set_phase(static_cast<fx::Phase>(7));  // a number the enum does not list
  // The inner value is the default, yet the message around it is present, which a writer must tell
  // from an unset one.
  spec->mutable_check()->set_value(false);
  spec->set_url("https://example.test/?a=1&b=<2>");
  spec->set_limit(0);
  (*spec->mutable_by_number())[-5] = "minus five";
  (*spec->mutable_by_number())[3] = "three";
  (*spec->mutable_by_number())[0] = "zero";
  spec->add_phases(fx::Failed);
  spec->add_phases(fx::Pending);
  spec->add_phases(static_cast<fx::Phase>(42));
  // Of the two addons below, "a" is made by operator[] alone: its entry exists while its value
  // message is empty.
  auto* st = u.mutable_status();
  st->set_phase(fx::Running);
  auto* cond = st->add_conditions();
  cond->set_type("Ready");
  cond->set_last_heartbeat_time(std::numeric_limits<int64_t>::min());
  (*st->mutable_addons())["z"].set_message("last");
  (*st->mutable_addons())["a"];
  return u;
}

using Make = std::function<std::unique_ptr<pb::Message>()>;

// Hides the message type behind pb::Message so that cases of different types fit one vector. M is
// named at each call because it cannot be deduced from a lambda through std::function.
template <typename M>
Make Of(std::function<M()> make) {
  return [make] { return std::make_unique<M>(make()); };
}

// Holds a maker instead of a message: each test builds its own copy, and nothing one test does to
// it reaches another.
struct Case {
  const char* name;
  Make make;
};

// Shared by the reflection, list and peer tests. Some cases are meant to fail to encode, so a test
// using them has to compare statuses before it compares texts.
std::vector<Case> Cases() {
  std::vector<Case> cases = {
      {"empty unit", Of<fx::Unit>([] { return fx::Unit(); })},
      {"rich unit", Of<fx::Unit>([] { return RichUnit(3); })},
      {"unit list", Of<fx::UnitList>([] {
         fx::UnitList list;
         for (int i = 0; i < 3; ++i) *list.add_items() = RichUnit(i);
         // An item with nothing set, after three rich ones: the list must still show it, in its
         // place.
         list.add_items();
         list.mutable_pagination()->set_total(4);
         return list;
       })},
      {"oneof message and empty messages", Of<fx::UnitSpec>([] {
         fx::UnitSpec s;
         // Sets the message member of the oneof with content; the check beside it is present but
         // empty, and the next case has the oneof member itself present but empty.
         s.mutable_cond()->set_status(fx::Failed);
         s.mutable_check();
         return s;
       })},
      {"oneof default message", Of<fx::UnitSpec>([] {
         fx::UnitSpec s;
         s.mutable_cond();
         return s;
       })},
      {"unknown fields under known and new numbers", Of<fx::UnitSpec>([] {
         Wire w;
         // Field 2 comes first as the varint it takes, then with a wire type that does not fit,
         // which the parser sets aside among the unknown fields instead of failing.
         w.VarintField(2, 5).Text(2, "wrong wire type").VarintField(99, 1).Text(500000, "far");
         // Wire type 3 opens a group and 4 closes it. The end tags must match in reverse order, 78
         // before 77, or the parse fails. Field 1 in here belongs to group 77, not to the message.
         w.Tag(77, 3).VarintField(1, 2).Tag(78, 3).Tag(78, 4).Tag(77, 4);  // a group, nested
         // Exactly four bytes must follow wire type 5; a fifth would be read as the next tag.
         w.Tag(1, 5).bytes.append("abcd");                                // fixed32 under a text field
         // Wire type 1 takes eight bytes, and the length is given because the literal begins with
         // NULs.
         w.Text(1, "kept").VarintField(9, 2).Tag(7, 1).bytes.append("\0\0\0\0\0\0\xf0?", 8);
         return Parsed<fx::UnitSpec>(w);
       })},
      {"proto2 unset fields", Of<kube::ClosedEnums>([] {
         // Proto2 tracks presence, so a zero that was set is still a set field and goes on the
         // wire, while the fields left alone do not.
         kube::ClosedEnums m;
         m.set_count(0);
         return m;
       })},
      {"closed enums set and unlisted", Of<kube::ClosedEnums>([] {
         Wire w;
         // A closed enum does not hold a number it does not list: the parser moves it to the
         // unknown fields, and the field stays as it was. Setters cannot bring this about, hence
         // the hand-made bytes.
         w.VarintField(6, 1).VarintField(1, 9);                            // state: unlisted only
         w.VarintField(2, 1).VarintField(2, 5).VarintField(2, 0);          // history
         // The 3 is the length in bytes, which here is also the count, as 1, 8 and 0 take a byte
         // each. A parser accepts packed and unpacked forms of one field and appends both to the
         // same list.
         w.Tag(3, 2).Varint(3).Varint(1).Varint(8).Varint(0);             // packed history
         // A map entry is a message with the key as field 1 and the value as field 2. The entries
         // come as "b", "a", "c", out of key order.
         w.Text(4, Wire().Text(1, "b").VarintField(2, 1).bytes);          // states
         w.Text(4, Wire().Text(1, "a").VarintField(2, 6).bytes);
         w.Text(4, Wire().Text(1, "c").bytes);                            // value left out
         w.VarintField(5, 2).VarintField(5, 11);                          // operator: listed, then not
         // A negative number is written as its 64-bit two's complement, so -3 takes ten bytes
         // where 4 below takes one.
         w.Text(300, Wire().VarintField(1, uint64_t(-3)).VarintField(2, 1).bytes);
         w.Text(300, Wire().VarintField(1, 4).VarintField(2, 1).bytes);
         return Parsed<kube::ClosedEnums>(w);
       })},
      {"proto2 numbers and maps", Of<kube::ClosedEnums>([] {
         kube::ClosedEnums m;
         m.set_count(-1);
         m.set_ratio(1.5);
         m.add_deltas(-1);
         m.add_deltas(std::numeric_limits<int32_t>::min());
         m.add_marks(std::numeric_limits<uint64_t>::max());
         (*m.mutable_by_delta())[-2] = "b";
         (*m.mutable_by_delta())[1] = "a";
         (*m.mutable_by_flag())[true] = 1;
         (*m.mutable_by_flag())[false] = -1;
         (*m.mutable_by_unsigned())[4000000000u] = std::string("\xff\x00", 2);
         (*m.mutable_by_unsigned())[1] = "";
         m.set_offset(-7);
         m.set_scale(0.1f);
         m.set_far("\xe2\x82\xac");
         return m;
       })},
      {"workload model", Of<kube::Deployment>([] {
         kube::Deployment d;
         d.set_kind("Deployment");
         d.mutable_metadata()->set_name("d");
         d.mutable_metadata()->mutable_creationtimestamp()->set_timestamp(1);
         d.mutable_metadata()->add_managedfields()->mutable_fieldsv1()->set_raw("{}");
         // The container holds nothing but an empty resources message, so presence has to carry
         // through a list item.
         d.add_containers()->mutable_resources();
         d.mutable_status()->set_state(kube::Running);
         d.set_operator_(kube::remove);
         return d;
       })},
      {"object metadata", Of<common::ObjectMeta>([] { return RichUnit(1).metadata(); })},
      {"well-known wrappers", Of<fx::WellKnown>([] {
         fx::WellKnown m;
         m.mutable_count()->set_value(-9);
         m.mutable_text()->set_value("\xe6\x97\xa5\xe6\x9c\xac");
         m.mutable_data()->set_value("\x01");
         m.mutable_ratio()->set_value(1e21);
         // A wrapper that is present with its default value. The unset case further down is the
         // other half: the two must not be confused.
         m.mutable_port();
         m.mutable_nothing();
         m.add_names()->set_value("n");
         m.add_names();
         (*m.mutable_sizes())["s"].set_value(3);
         (*m.mutable_sizes())["r"];
         return m;
       })},
      {"well-known unset", Of<fx::WellKnown>([] { return fx::WellKnown(); })},
      {"a type without a form, unset", Of<fx::WithDuration>([] {
         // The table of this type is not wire_writable, as a later test asserts, yet EncodeTo must
         // agree with reflection on it, both with the duration unset and with it set.
         fx::WithDuration m;
         m.set_name("d");
         return m;
       })},
      {"a type without a form, set", Of<fx::WithDuration>([] {
         fx::WithDuration m;
         m.mutable_timeout()->set_seconds(1);
         return m;
       })},
      {"invalid UTF-8", Of<fx::UnitSpec>([] {
         // 0xC3 opens a two-byte UTF-8 sequence and nothing follows it. The valid url beside it
         // means the failure comes from the map value alone.
         fx::UnitSpec s;
         s.set_url("ok");
         (*s.mutable_labels())["k"] = "bad \xc3";
         return s;
       })},
      {"missing required", Of<kube::ClosedEnums>([] { return kube::ClosedEnums(); })},
  };
  cases.push_back({"invalid UTF-8 in a large item", Of<fx::UnitSpec>([] {
                     fx::UnitSpec s;
                     // The url is 21 + 80 = 101 bytes, with the same bad map value as in the small
                     // case, so both sizes are held to the same error.
                     s.set_url("https://example.test/" + std::string(80, 'u'));
                     (*s.mutable_labels())["k"] = "bad \xc3";
                     return s;
                   })});
  // NaN and the infinities have no JSON number, -0.0 equals zero but has other bits, and 5e-324 is
  // the smallest double above zero; the others try small and many-digit values.
  for (double v : {std::nan(""), HUGE_VAL, -HUGE_VAL, -0.0, 1e-7, 123456789.125, 5e-324}) {
    // Captured by value, since the maker runs after the loop variable is gone.
    cases.push_back({"double", Of<fx::UnitSpec>([v] {
                       fx::UnitSpec s;
                       s.set_ratio(v);
                       return s;
                     })});
  }
  return cases;
}

// Runs the public entry point against the reference encoder, on single messages.
TEST(WireWriterTest, WritesWhatReflectionWrites) {
  for (const Case& c : Cases()) {
    const std::unique_ptr<pb::Message> m = c.make();
    // Both outputs begin with a byte already in them: an encoder that overwrote its output instead
    // of appending to it would lose the bracket.
    std::string fast = "[";
    std::string reflective = "[";
    const absl::Status fast_status = EncodeTo(*m, Profile::kRest, &fast);
    const absl::Status reflective_status = internal::EncodeByReflection(*m, Profile::kRest, &reflective);
    // Equality of statuses covers the message as well as the code, so both encoders must word an
    // error alike. What a failed call left in the output is not compared.
    EXPECT_EQ(fast_status, reflective_status) << c.name;
    if (reflective_status.ok()) {
      EXPECT_EQ(fast, reflective) << c.name;
    }
  }
}

// A list of `item`: `repeated <item> items = 1`, built in a pool over the
// generated one, so its items are the generated type and use its tables.
const pb::Descriptor* ListOf(const pb::Descriptor* item) {
  // Leaked on purpose of lifetime: descriptors and the messages made from them stay usable until
  // the process ends. The generated pool lies beneath it, which is where the item's file and type
  // are found.
  static auto* pool = new pb::DescriptorPool(pb::DescriptorPool::generated_pool());
  // The full name keeps types of different packages apart, and dots cannot stand in a message
  // name: a type a.b.Unit becomes ListOfa_b_Unit.
  std::string name = "ListOf" + item->full_name();
  std::replace(name.begin(), name.end(), '.', '_');
  // Several cases share one item type; later calls get the descriptor that the first one built.
  if (const pb::Descriptor* d = pool->FindMessageTypeByName("vorn.utils.protojson.lists." + name)) return d;
  pb::FileDescriptorProto file;
  file.set_name("lists/" + name + ".proto");
  file.set_package("vorn.utils.protojson.lists");
  file.set_syntax("proto3");
  // Without the dependency the item's type name would not resolve and BuildFile would return null.
  file.add_dependency(item->file()->name());
  pb::DescriptorProto* list = file.add_message_type();
  list->set_name(name);
  pb::FieldDescriptorProto* items = list->add_field();
  items->set_name("items");
  items->set_number(1);
  items->set_label(pb::FieldDescriptorProto::LABEL_REPEATED);
  items->set_type(pb::FieldDescriptorProto::TYPE_MESSAGE);
  // The leading dot marks the name as fully qualified, so it is not looked up relative to the
  // lists package first.
  items->set_type_name("." + item->full_name());
  const pb::FileDescriptor* built = pool->BuildFile(file);
  EXPECT_NE(built, nullptr) << name;
  return built == nullptr ? nullptr : built->message_type(0);
}

// A list holding each of `items` in turn.
std::unique_ptr<pb::Message> ListHolding(const std::vector<const pb::Message*>& items) {
  // Delegation makes the items instances of the compiled classes, while the list around them is
  // dynamic. The factory owns the prototypes, so it must outlive every list and is kept for the
  // life of the process.
  static auto* factory = [] {
    auto* f = new pb::DynamicMessageFactory();
    f->SetDelegateToGeneratedFactory(true);
    return f;
  }();
  // The first item decides the type of the list: `items` must not be empty and must hold one
  // message type, as CopyFrom does not accept another.
  std::unique_ptr<pb::Message> list(factory->GetPrototype(ListOf(items[0]->GetDescriptor()))->New());
  const pb::FieldDescriptor* field = list->GetDescriptor()->field(0);
  for (const pb::Message* item : items) list->GetReflection()->AddMessage(list.get(), field)->CopyFrom(*item);
  return list;
}

// Each case as list items, three times over, written twice: the first item
// written and kept, the rest from what was kept. Errors are never kept.
TEST(WireWriterTest, KeptListItemsWriteWhatReflectionWrites) {
  for (const Case& c : Cases()) {
    const std::unique_ptr<pb::Message> item = c.make();
    // Three equal items serialize to the same bytes, so within one list the second and third can
    // already be served from the first.
    const std::unique_ptr<pb::Message> list = ListHolding({item.get(), item.get(), item.get()});
    std::string reflective;
    const absl::Status reflective_status = internal::EncodeByReflection(*list, Profile::kRest, &reflective);
    // The second round meets what the first one left behind; a case that fails must fail again
    // with the same status.
    for (int round = 0; round < 2; ++round) {
      std::string fast;
      const absl::Status fast_status = EncodeTo(*list, Profile::kRest, &fast);
      EXPECT_EQ(fast_status, reflective_status) << c.name << ", round " << round;
      if (reflective_status.ok()) {
        EXPECT_EQ(fast, reflective) << c.name << ", round " << round;
      }
    }
  }
}

// The same wire bytes read as two types are two texts, each its type's.
TEST(WireWriterTest, KeptItemTextsAreKeptPerType) {
  fx::UnitSpec spec;
  // Makes the text 8 + 80 = 88 bytes long, so the item is not a tiny one.
  spec.set_clusterref("cluster-" + std::string(80, 'c'));
  spec.set_replicas(2);
  fx::Condition condition;
  // Works because field 1 is text in both types; the assertion below confirms that the same bytes
  // landed there.
  ASSERT_TRUE(condition.ParseFromString(spec.SerializeAsString()));
  ASSERT_EQ(condition.type(), spec.clusterref());
  // The types alternate: spec, condition, spec, condition. Texts kept by bytes alone would already
  // hand the spec's text to the first condition.
  for (int round = 0; round < 2; ++round) {
    for (const pb::Message* item : std::vector<const pb::Message*>{&spec, &condition}) {
      const std::unique_ptr<pb::Message> list = ListHolding({item, item});
      std::string fast;
      std::string reflective;
      ASSERT_TRUE(EncodeTo(*list, Profile::kRest, &fast).ok());
      ASSERT_TRUE(internal::EncodeByReflection(*list, Profile::kRest, &reflective).ok());
      EXPECT_EQ(fast, reflective) << item->GetDescriptor()->full_name() << ", round " << round;
    }
  }
}

// Only a list whose items hold maps is serialized in key order.
TEST(WireWriterTest, KnowsWhichListItemsReachMaps) {
  // The first flag asks whether a map lies anywhere below the type, the second whether one lies
  // below the items of its lists.
  struct Want {
    const pb::Descriptor* type;
    bool reaches_map;
    bool items_reach_maps;
  };
  // UnitStatus shows the difference: it holds the addons map itself, while its listed conditions
  // reach none, so it is true, then false. UnitList gets both from its units.
  for (const Want& w : {Want{fx::UnitList::descriptor(), true, true}, Want{fx::Unit::descriptor(), true, false},
                        Want{kube::Deployment::descriptor(), true, true}, Want{kube::ClosedEnums::descriptor(), true, false},
                        Want{fx::UnitStatus::descriptor(), true, false}, Want{fx::Condition::descriptor(), false, false}}) {
    const internal::MessageTable& t = internal::TableFor(w.type, Profile::kRest);
    EXPECT_EQ(t.reaches_map, w.reaches_map) << w.type->full_name();
    EXPECT_EQ(t.items_reach_maps, w.items_reach_maps) << w.type->full_name();
  }
}

TEST(WireWriterTest, TakenForEveryTypeWithAWireForm) {
  for (const pb::Descriptor* d :
       {fx::UnitList::descriptor(), fx::WellKnown::descriptor(), kube::ClosedEnums::descriptor(),
        kube::Deployment::descriptor(), common::ObjectMeta::descriptor()}) {
    EXPECT_TRUE(internal::TableFor(d, Profile::kRest).wire_writable) << d->full_name();
  }
  EXPECT_FALSE(internal::TableFor(fx::WithDuration::descriptor(), Profile::kRest).wire_writable);
  // The same type that is writable under kRest is not under kOwn: the answer belongs to the pair
  // of type and profile.
  EXPECT_FALSE(internal::TableFor(fx::UnitList::descriptor(), Profile::kOwn).wire_writable);
}

// Whether the message keeps, among its unknown fields, one of a known
// number in another wire type than its field's.
bool KeptAMistypedField(const pb::Message& m) {
  using pb::internal::WireFormatLite;
  // Looks at the message's own unknown fields and does not descend into its submessages.
  const pb::UnknownFieldSet& unknown = m.GetReflection()->GetUnknownFields(m);
  for (int i = 0; i < unknown.field_count(); ++i) {
    const pb::FieldDescriptor* f = m.GetDescriptor()->FindFieldByNumber(unknown.field(i).number());
    // A number the type does not have cannot be in the wrong form, so it does not count.
    if (f == nullptr) continue;
    WireFormatLite::WireType wire = WireFormatLite::WIRETYPE_VARINT;
    switch (unknown.field(i).type()) {
      case pb::UnknownField::TYPE_VARINT: wire = WireFormatLite::WIRETYPE_VARINT; break;
      case pb::UnknownField::TYPE_FIXED32: wire = WireFormatLite::WIRETYPE_FIXED32; break;
      case pb::UnknownField::TYPE_FIXED64: wire = WireFormatLite::WIRETYPE_FIXED64; break;
      case pb::UnknownField::TYPE_LENGTH_DELIMITED: wire = WireFormatLite::WIRETYPE_LENGTH_DELIMITED; break;
      case pb::UnknownField::TYPE_GROUP: wire = WireFormatLite::WIRETYPE_START_GROUP; break;
    }
    // A packable field may come packed or one by one, so length-delimited fits it too. An unlisted
    // number of a closed enum is a varint under an enum field: it is unknown, but not mistyped.
    const bool fits = wire == pb::internal::WireFormat::WireTypeForFieldType(f->type()) ||
                      (f->is_packable() && wire == WireFormatLite::WIRETYPE_LENGTH_DELIMITED);
    if (!fits) return true;
  }
  return false;
}

// Bytes as a peer serialized them are written as the message they parse
// to, without parsing them; bytes the parser would merge, or check where
// the writer would not look, are left to the parser.
TEST(WireWriterTest, PeerBytesWriteWhatTheirParseWrites) {
  for (const Case& c : Cases()) {
    const std::unique_ptr<pb::Message> m = c.make();
    std::string reflective;
    const absl::Status reflective_status = internal::EncodeByReflection(*m, Profile::kRest, &reflective);
    std::string peer;
    // The partial form, because one case lacks a required field and must still yield bytes to hand
    // over.
    const absl::Status peer_status = EncodeRestFromPeerWire(m->GetDescriptor(), m->SerializePartialAsString(), &peer);
    // The three grounds for a refusal: the type has no such form, the reference fails too, or a
    // known number holds the wrong wire type. In each, an error is what the test expects.
    if (!WritableFromPeerWire(m->GetDescriptor()) || !reflective_status.ok() || KeptAMistypedField(*m)) {
      EXPECT_FALSE(peer_status.ok()) << c.name;
      continue;
    }
    ASSERT_TRUE(peer_status.ok()) << c.name << ": " << peer_status;
    EXPECT_EQ(peer, reflective) << c.name;
  }
  // One map entry's bytes, key then value, to go under the map field's own number.
  auto entry = [](std::string_view key, std::string_view value) { return Wire().Text(1, key).Text(2, value).bytes; };
  const std::string part_a = Wire().Text(1, "Ready").bytes;
  const std::string part_b = Wire().Text(4, "late").bytes;
  // `written` tells whether the bytes must be accepted. For a scalar given as 1 and then 5 a
  // parser keeps 5; the writer must refuse instead of putting out either. The one with the key
  // left out is accepted, as a missing key reads as the empty text.
  struct PeerCase {
    const char* name;
    Wire wire;
    bool written;
  } cases[] = {
      {"map entries out of key order, an unknown field", Wire().Text(5, entry("b", "2")).Text(5, entry("a", "1")).VarintField(99, 3), true},
      {"a map entry with its key left out", Wire().Text(5, Wire().Text(2, "v").bytes), true},
      {"a message given in two parts", Wire().Text(12, part_a).Text(12, part_b), false},
      {"both members of a oneof", Wire().Text(11, "u").Text(12, part_a), false},
      {"a scalar given twice", Wire().VarintField(2, 1).VarintField(2, 5), false},
      {"a map key given twice", Wire().Text(5, entry("k", "a")).Text(5, entry("k", "b")), false},
      {"a map value given twice in one entry", Wire().Text(5, Wire().Text(1, "k").Text(2, "a").Text(2, "b").bytes), false},
      {"a map key given twice in one entry", Wire().Text(5, Wire().Text(1, "k").Text(1, "j").Text(2, "a").bytes), false},
      {"cut short", Wire().Tag(1, 2).Varint(9), false},
      {"a text field as a number", Wire().VarintField(11, 5), false},
      {"a number field as text", Wire().Text(2, "5"), false},
      {"a map value as a number", Wire().Text(5, Wire().Text(1, "k").VarintField(2, 1).bytes), false},
      {"a map key as a number", Wire().Text(5, Wire().VarintField(1, 1).Text(2, "v").bytes), false},
  };
  for (const PeerCase& c : cases) {
    std::string peer;
    const absl::Status status = EncodeRestFromPeerWire(fx::UnitSpec::descriptor(), c.wire.bytes, &peer);
    EXPECT_EQ(status.ok(), c.written) << c.name << ": " << status;
    if (!status.ok()) continue;
    // The reference comes from parsing the very same bytes, so the text is held to what a parser
    // makes of them, not to a message built by hand.
    fx::UnitSpec parsed;
    ASSERT_TRUE(parsed.ParseFromString(c.wire.bytes)) << c.name;
    std::string reflective;
    ASSERT_TRUE(internal::EncodeByReflection(parsed, Profile::kRest, &reflective).ok()) << c.name;
    EXPECT_EQ(peer, reflective) << c.name;
  }
}

}  // namespace
}  // namespace vorn::utils::protojson
