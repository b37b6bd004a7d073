#include "pkg/utils/protojson/table.h"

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
    absl::MutexLock lock(&mu_);
    std::vector<MessageTable*> built;
    MessageTable* table = Build(type, profile, &built);
    SettleRequired(built);
    return *table;
  }

 private:
  using Key = std::pair<const pb::Descriptor*, Profile>;

  MessageTable* Build(const pb::Descriptor* type, Profile profile, std::vector<MessageTable*>* built)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    auto [it, inserted] = tables_.try_emplace(Key{type, profile});
    if (!inserted) return it->second.get();
    it->second = std::make_unique<MessageTable>();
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
      Fill(fd, profile, &t->fields.back(), built);
      if (fd->is_required()) t->may_miss_required = true;
    }
    for (int i = 0; i < static_cast<int>(t->fields.size()); ++i) {
      const pb::FieldDescriptor* fd = t->fields[i].fd;
      if (profile == Profile::kKube) {
        t->names.try_emplace(fd->name(), NameRef{i, false});
        t->lower_names.try_emplace(absl::AsciiStrToLower(fd->name()), i);
      } else {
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
    f->bytes = fd->type() == pb::FieldDescriptor::TYPE_BYTES;
    f->repeated = fd->is_repeated();
    f->map = fd->is_map();
    f->in_oneof = fd->containing_oneof() != nullptr;
    f->oneof_index = fd->real_containing_oneof() ? fd->real_containing_oneof()->index() : -1;
    f->nullable = !f->repeated && !f->in_oneof &&
                  (f->cpp == pb::FieldDescriptor::CPPTYPE_MESSAGE || fd->file()->syntax() == pb::FileDescriptor::SYNTAX_PROTO2);
    f->named_enum = profile == Profile::kKube && f->cpp == pb::FieldDescriptor::CPPTYPE_ENUM &&
                    IsNamedEnum(fd->enum_type()->full_name());
    f->name = profile == Profile::kKube ? fd->name() : fd->json_name();
    f->key.clear();
    AppendJsonString(&f->key, f->name, {true, true});
    f->key.push_back(':');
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
  absl::flat_hash_map<Key, std::unique_ptr<MessageTable>> tables_ ABSL_GUARDED_BY(mu_);
};

}  // namespace

const MessageTable& TableFor(const pb::Descriptor* type, Profile profile) {
  static auto* cache = new TableCache();
  return cache->Get(type, profile);
}

}  // namespace vorn::utils::protojson::internal
