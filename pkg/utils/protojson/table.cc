/*
 * Builds, once per message type and profile, the tables that describe how a message's fields are
 * named, indexed and written. A request first looks in a shared cache; on a miss, Build walks the
 * descriptor and all message types reachable from it, and Fill describes each field. Flags that
 * depend on nested messages can't be known during that walk, because types may refer to each other
 * in cycles, so the Settle passes work them out afterwards. All this happens under the exclusive
 * lock, so other threads see only finished tables.
 */
#include "pkg/utils/protojson/table.h"

#include <algorithm>

#include "absl/base/thread_annotations.h"
#include "absl/strings/ascii.h"
#include "absl/synchronization/mutex.h"
#include "pkg/utils/protojson/json_text.h"

namespace vorn::utils::protojson::internal {
namespace {

namespace pb = google::protobuf;

bool IsWrapper(std::string_view name) {
  return name == "google.protobuf.DoubleValue" || name == "google.protobuf.FloatValue" ||
         name == "google.protobuf.Int64Value" || name == "google.protobuf.UInt64Value" ||
         name == "google.protobuf.Int32Value" || name == "google.protobuf.UInt32Value" ||
         name == "google.protobuf.BoolValue" || name == "google.protobuf.StringValue" ||
         name == "google.protobuf.BytesValue";
}

// The wire type one value of the field comes in: 0 varint, 1 fixed64,
// 2 length-delimited, 3 group, 5 fixed32.
int WireTypeOf(pb::FieldDescriptor::Type type) {
  switch (type) {
    case pb::FieldDescriptor::TYPE_FIXED64:
    case pb::FieldDescriptor::TYPE_SFIXED64:
    case pb::FieldDescriptor::TYPE_DOUBLE: return 1;
    case pb::FieldDescriptor::TYPE_FIXED32:
    case pb::FieldDescriptor::TYPE_SFIXED32:
    case pb::FieldDescriptor::TYPE_FLOAT: return 5;
    case pb::FieldDescriptor::TYPE_STRING:
    case pb::FieldDescriptor::TYPE_BYTES:
    case pb::FieldDescriptor::TYPE_MESSAGE: return 2;
    case pb::FieldDescriptor::TYPE_GROUP: return 3;
    default: return 0;
  }
}

// What kRest writes for a field that is not set.
std::string UnsetText(const FieldEntry& f) {
  // The order matters: a map field counts as repeated as well, so it must be tested first to get
  // "{}".
  if (f.map) return "{}";
  if (f.repeated) return "[]";
  if (f.nullable) return "null";
  switch (f.cpp) {
    case pb::FieldDescriptor::CPPTYPE_INT64:
    case pb::FieldDescriptor::CPPTYPE_UINT64: return "\"0\"";
    case pb::FieldDescriptor::CPPTYPE_BOOL: return "false";
    case pb::FieldDescriptor::CPPTYPE_STRING: return "\"\"";
    // The text for number 0 is empty when the enum names no such value; the bare number is written
    // then.
    case pb::FieldDescriptor::CPPTYPE_ENUM: return f.enum_texts.empty() || f.enum_texts[0].empty() ? "0" : f.enum_texts[0];
    case pb::FieldDescriptor::CPPTYPE_MESSAGE: return "";  // only in a oneof, never written unset
    default: return "0";
  }
}

bool IsUnsupportedWellKnown(std::string_view name) {
  return name == "google.protobuf.Any" || name == "google.protobuf.Struct" || name == "google.protobuf.Value" ||
         name == "google.protobuf.ListValue" || name == "google.protobuf.Timestamp" ||
         name == "google.protobuf.Duration" || name == "google.protobuf.FieldMask";
}

class TableCache {
 public:
  const MessageTable& Get(const pb::Descriptor* type, Profile profile) {
    const Key key{type, profile};
    {
      absl::ReaderMutexLock lock(&mu_);
      auto it = tables_.find(key);
      if (it != tables_.end()) return *it->second;
    }
    // Another thread may have built the table between the two locks. Build then returns the
    // existing entry and leaves built empty, so the passes below do nothing.
    absl::MutexLock lock(&mu_);
    std::vector<MessageTable*> built;
    MessageTable* table = Build(type, profile, &built);
    // The passes need to visit only new tables: one Build call covers all that a type reaches, so
    // an older table never depends on a newer one and is already settled.
    SettleRequired(built);
    SettleWireWritable(built);
    SettleMaps(built);
    return *table;
  }

 private:
  using Key = std::pair<const pb::Descriptor*, Profile>;

  MessageTable* Build(const pb::Descriptor* type, Profile profile, std::vector<MessageTable*>* built)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    // The entry is in the map before its fields are filled, so a type that contains itself finds
    // it and the recursion ends. Such a caller gets a pointer to an unfinished table and must not
    // read its flags yet.
    auto [it, inserted] = tables_.try_emplace(Key{type, profile});
    if (!inserted) return it->second.get();
    it->second = std::make_unique<MessageTable>();
    // Nested Build calls insert into the map and may rehash it, which invalidates the iterator;
    // the table itself stays put behind its unique_ptr.
    MessageTable* t = it->second.get();
    built->push_back(t);
    t->descriptor = type;
    t->profile = profile;
    t->hook = FindTypeHook(profile, type->full_name());
    if (profile != Profile::kKube) {
      if (IsWrapper(type->full_name())) t->special = MessageTable::Special::kWrapper;
      if (IsUnsupportedWellKnown(type->full_name())) t->special = MessageTable::Special::kUnsupported;
    }
    t->oneof_count = type->real_oneof_decl_count();
    t->fields.reserve(type->field_count());
    for (int i = 0; i < type->field_count(); ++i) {
      const pb::FieldDescriptor* fd = type->field(i);
      t->fields.emplace_back();
      // The pointer into fields stays good during the call, since recursion back to this type
      // returns early and adds no field here.
      Fill(fd, profile, &t->fields.back(), built);
      if (fd->is_required()) t->may_miss_required = true;
    }
    IndexNumbers(t);
    // Only a first answer from the type's own properties; SettleWireWritable takes it back where a
    // nested message can't be written this way.
    t->wire_writable = profile == Profile::kRest && !(t->hook && t->hook->Writes()) &&
                       t->special != MessageTable::Special::kUnsupported;
    for (const FieldEntry& f : t->fields) {
      if (f.type == pb::FieldDescriptor::TYPE_GROUP) t->wire_writable = false;
    }
    for (int i = 0; i < static_cast<int>(t->fields.size()); ++i) {
      const pb::FieldDescriptor* fd = t->fields[i].fd;
      if (profile == Profile::kKube) {
        t->names.try_emplace(fd->name(), NameRef{i, false});
        // Among names that differ only in case, the field declared first keeps the lower-case
        // entry.
        t->lower_names.try_emplace(absl::AsciiStrToLower(fd->name()), i);
      } else {
        // A JSON name overwrites and a proto name only fills a gap, so when one field's JSON name
        // equals another's proto name the JSON name wins, whichever field is declared first.
        t->names[fd->json_name()] = NameRef{i, true};
        t->names.try_emplace(fd->name(), NameRef{i, false});
      }
    }
    return t;
  }

  void Fill(const pb::FieldDescriptor* fd, Profile profile, FieldEntry* f, std::vector<MessageTable*>* built)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    f->fd = fd;
    f->cpp = fd->cpp_type();
    f->type = fd->type();
    f->wire = WireTypeOf(fd->type());
    f->bytes = fd->type() == pb::FieldDescriptor::TYPE_BYTES;
    f->repeated = fd->is_repeated();
    f->map = fd->is_map();
    f->in_oneof = fd->containing_oneof() != nullptr;
    // A proto3 optional field sits in a synthetic oneof: in_oneof is true for it, but its index is
    // -1, in line with oneof_count, which counts real oneofs only.
    f->oneof_index = fd->real_containing_oneof() ? fd->real_containing_oneof()->index() : -1;
    f->nullable = !f->repeated && !f->in_oneof &&
                  (f->cpp == pb::FieldDescriptor::CPPTYPE_MESSAGE || fd->file()->syntax() == pb::FileDescriptor::SYNTAX_PROTO2);
    f->closed_enum = f->cpp == pb::FieldDescriptor::CPPTYPE_ENUM && fd->file()->syntax() == pb::FileDescriptor::SYNTAX_PROTO2;
    // Leaves numbers, bools and enums; strings, bytes, messages and groups have no packed form.
    f->packable = fd->is_repeated() && f->cpp != pb::FieldDescriptor::CPPTYPE_STRING &&
                  f->cpp != pb::FieldDescriptor::CPPTYPE_MESSAGE;
    f->named_enum = profile == Profile::kKube && f->cpp == pb::FieldDescriptor::CPPTYPE_ENUM &&
                    IsNamedEnum(fd->enum_type()->full_name());
    f->name = profile == Profile::kKube ? fd->name() : fd->json_name();
    f->key.clear();
    AppendJsonString(&f->key, f->name, {true, true});
    f->key.push_back(':');
    if (f->cpp == pb::FieldDescriptor::CPPTYPE_ENUM) {
      // Covers the numbers 0 to kEnumTexts - 1; a number without a name keeps an empty text.
      f->enum_texts.resize(FieldEntry::kEnumTexts);
      for (int n = 0; n < FieldEntry::kEnumTexts; ++n) {
        if (const pb::EnumValueDescriptor* ev = fd->enum_type()->FindValueByNumber(n)) {
          AppendJsonString(&f->enum_texts[n], ev->name(), {profile != Profile::kRest, profile != Profile::kRest});
        }
      }
    }
    // Must follow the name, the nullable flag and the enum texts, from which these are made. An
    // unset singular proto3 int64 named fooBar gets ,"fooBar":"0" as one ready piece.
    if (profile == Profile::kRest) {
      f->comma_key = "," + f->key;
      f->comma_key_and_unset = f->comma_key + UnsetText(*f);
    }
    // Key and value get entries of their own, and no table is built for the map's entry type. A
    // message value hangs on map_value, which is why the Settle passes look there for maps.
    if (f->map) {
      f->map_key = std::make_unique<FieldEntry>();
      f->map_value = std::make_unique<FieldEntry>();
      Fill(fd->message_type()->map_key(), profile, f->map_key.get(), built);
      Fill(fd->message_type()->map_value(), profile, f->map_value.get(), built);
      f->repeated = true;
    } else if (f->cpp == pb::FieldDescriptor::CPPTYPE_MESSAGE) {
      f->message = Build(fd->message_type(), profile, built);
    }
  }

  static void IndexNumbers(MessageTable* t) {
    int most = 0;
    for (const FieldEntry& f : t->fields) most = std::max(most, f.fd->number());
    // Sized by the highest number in use, up to the limit: fields 1, 2 and 5 take six slots if the
    // limit allows. Numbers without a field keep a default slot.
    t->dense_numbers.assign(std::min(most + 1, MessageTable::kDenseNumbers), MessageTable::NumberSlot{});
    for (int i = 0; i < static_cast<int>(t->fields.size()); ++i) {
      const FieldEntry& f = t->fields[i];
      const MessageTable::NumberSlot slot{.field = i, .wire = f.wire, .packable = f.packable};
      if (f.fd->number() < MessageTable::kDenseNumbers) {
        t->dense_numbers[f.fd->number()] = slot;
      } else {
        t->sparse_numbers[f.fd->number()] = slot;
      }
    }
  }

  // A message is written from its wire form only if all it reaches can be.
  static void SettleWireWritable(const std::vector<MessageTable*>& built) {
    // Repeats until a pass changes nothing. If A holds B, B holds C and C isn't writable, visiting
    // them in that order clears B in the first pass and A in the second. Flags only go from true
    // to false, so the loop ends even for cyclic types.
    for (bool changed = true; changed;) {
      changed = false;
      for (MessageTable* t : built) {
        if (!t->wire_writable) continue;
        for (const FieldEntry& f : t->fields) {
          const MessageTable* inner = f.map ? f.map_value->message : f.message;
          if (inner && !inner->wire_writable) {
            t->wire_writable = false;
            changed = true;
            break;
          }
        }
      }
    }
  }

  static void SettleMaps(const std::vector<MessageTable*>& built) {
    for (MessageTable* t : built) {
      for (const FieldEntry& f : t->fields) t->reaches_map = t->reaches_map || f.map;
    }
    // Runs a rule over all nested messages until nothing changes. The rule must return true only
    // when it has just set a flag, or the loop would not end.
    auto settle = [&built](auto&& holds) {
      for (bool changed = true; changed;) {
        changed = false;
        for (MessageTable* t : built) {
          for (const FieldEntry& f : t->fields) {
            const MessageTable* inner = f.map ? f.map_value->message : f.message;
            if (inner != nullptr && holds(*t, f, *inner)) changed = true;
          }
        }
      }
    };
    settle([](MessageTable& t, const FieldEntry&, const MessageTable& inner) {
      if (t.reaches_map || !inner.reaches_map) return false;
      return t.reaches_map = true;
    });
    // Relies on reaches_map being final, so it has to run second. If List repeats Item and Item
    // has a map, List gets the flag and so does a message that holds List, but Item doesn't.
    settle([](MessageTable& t, const FieldEntry& f, const MessageTable& inner) {
      if (t.items_reach_maps) return false;
      const bool item_reaches_map = f.repeated && !f.map && inner.reaches_map;
      if (!item_reaches_map && !inner.items_reach_maps) return false;
      return t.items_reach_maps = true;
    });
  }

  // Spreads the flag from messages with required fields of their own to all that contain them,
  // through lists and map values too. It only goes from false to true, so cycles end here as well.
  static void SettleRequired(const std::vector<MessageTable*>& built) {
    for (bool changed = true; changed;) {
      changed = false;
      for (MessageTable* t : built) {
        if (t->may_miss_required) continue;
        for (const FieldEntry& f : t->fields) {
          const MessageTable* inner = f.map ? f.map_value->message : f.message;
          if (inner && inner->may_miss_required) {
            t->may_miss_required = true;
            changed = true;
            break;
          }
        }
      }
    }
  }

  absl::Mutex mu_;
  // No entry is ever erased, and rehashing moves only the pointers, so references handed out by
  // Get stay valid after the lock is released.
  absl::flat_hash_map<Key, std::unique_ptr<MessageTable>> tables_ ABSL_GUARDED_BY(mu_);
};

}  // namespace

const MessageTable& TableFor(const pb::Descriptor* type, Profile profile) {
  // Never deleted, so tables remain usable by code that runs during process exit; the language
  // makes this first initialization safe between threads.
  static auto* cache = new TableCache();
  return cache->Get(type, profile);
}

}  // namespace vorn::utils::protojson::internal
