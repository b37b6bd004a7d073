/*
 * Keeps, for each profile, a table from message type names to the hooks that read and write those
 * types in their own JSON form, and one set of enum names shared by the profiles. The table is
 * built with its built-in entries on first use, and later registrations and lookups go through the
 * same mutex. The hooks reach their messages by reflection alone, so one hook serves several
 * generated types with the same fields. They hold no state, which lets a single instance be shared
 * between profiles and threads.
 */
#include "pkg/utils/protojson/hooks.h"

#include <charconv>
#include <map>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "nlohmann/json.hpp"
#include "pkg/utils/depthlimit/json_parse.h"
#include "pkg/utils/protojson/json_text.h"
#include "pkg/utils/protojson/rfc3339.h"

namespace vorn::utils::protojson {
namespace {

namespace pb = google::protobuf;

class UnixTimestamp : public TypeHook {
 public:
  absl::Status Write(const pb::Message& m, std::string* out) const override {
    const pb::FieldDescriptor* f = Field(m);
    if (f == nullptr) return absl::InternalError(absl::StrCat(m.GetTypeName(), " has no int64 field timestamp"));
    const pb::Reflection* r = m.GetReflection();
    // A field that tracks presence must be set. One that does not track it cannot tell unset from
    // 0, so 0 is written as the epoch.
    if (f->has_presence() && !r->HasField(m, f)) {
      return absl::InvalidArgumentError(absl::StrCat(m.GetTypeName(), " has no value"));
    }
    out->push_back('"');
    out->append(FormatRfc3339(r->GetInt64(m, f)));
    out->push_back('"');
    return absl::OkStatus();
  }

  absl::Status Read(const RawValue& value, pb::Message* m) const override {
    const pb::FieldDescriptor* f = Field(*m);
    if (f == nullptr) return absl::InternalError(absl::StrCat(m->GetTypeName(), " has no int64 field timestamp"));
    std::string text;
    if (value.kind == JsonKind::kString) {
      JsonReader reader(value.text);
      if (!reader.ReadString(&text, true)) return absl::InvalidArgumentError("failed to parse src data: " + reader.error());
    } else if (value.kind != JsonKind::kNull) {
      return absl::InvalidArgumentError(absl::StrCat("failed to parse src data: json: cannot unmarshal ",
                                                     JsonKindName(value.kind), " into Go value of type string"));
    }
    auto seconds = ParseRfc3339(text);
    if (!seconds.ok()) {
      const auto cause = seconds.status().message();
      return absl::InvalidArgumentError(absl::StrCat("failed to parse time ", text, ": ", cause));
    }
    // The message is changed only here, after every check has passed, so a failed read leaves it
    // as it was.
    m->GetReflection()->SetInt64(m, f, *seconds);
    return absl::OkStatus();
  }

 private:
  // Null stands for a missing, repeated or differently typed field. Both callers must test for it,
  // because reflection aborts the process when asked for an int64 on a field of another type.
  static const pb::FieldDescriptor* Field(const pb::Message& m) {
    const pb::FieldDescriptor* f = m.GetDescriptor()->FindFieldByName("timestamp");
    if (f == nullptr || f->is_repeated() || f->cpp_type() != pb::FieldDescriptor::CPPTYPE_INT64) return nullptr;
    return f;
  }
};

class LenientStringMaps : public TypeHook {
 public:
  absl::Status Write(const pb::Message& m, std::string* out) const override {
    // Written as any message of the model: the maps that hold entries.
    const pb::Reflection* r = m.GetReflection();
    const pb::Descriptor* d = m.GetDescriptor();
    out->push_back('{');
    bool first = true;
    for (int i = 0; i < d->field_count(); ++i) {
      const pb::FieldDescriptor* f = d->field(i);
      // The map test comes first because FieldSize may be called only on repeated fields, and maps
      // count as such. Skipped fields leave the comma flag alone, so the first map written has no
      // comma before it.
      if (!IsStringMap(f) || r->FieldSize(m, f) == 0) continue;
      if (!first) out->push_back(',');
      first = false;
      AppendJsonString(out, f->name(), {true, true});
      out->push_back(':');
      // Reflection gives map entries in no fixed order; sorting by key makes equal messages
      // produce equal text.
      std::map<std::string, std::string> sorted;
      for (int k = 0; k < r->FieldSize(m, f); ++k) {
        const pb::Message& e = r->GetRepeatedMessage(m, f, k);
        const pb::Reflection* er = e.GetReflection();
        sorted[er->GetString(e, e.GetDescriptor()->map_key())] = er->GetString(e, e.GetDescriptor()->map_value());
      }
      out->push_back('{');
      bool first_entry = true;
      for (const auto& [key, value] : sorted) {
        if (!first_entry) out->push_back(',');
        first_entry = false;
        AppendJsonString(out, key, {true, true});
        out->push_back(':');
        AppendJsonString(out, value, {true, true});
      }
      out->push_back('}');
    }
    out->push_back('}');
    return absl::OkStatus();
  }

  absl::Status Read(const RawValue& value, pb::Message* m) const override {
    // The value is parsed into a tree, since an amount may be of any JSON kind and is turned into
    // text only once its kind is known.
    auto read = depthlimit::ParseJson(value.text);
    if (!read.ok()) return absl::InvalidArgumentError("invalid JSON for " + m->GetTypeName());
    const nlohmann::json& parsed = *read;
    if (!parsed.is_object()) return Mismatch(parsed, "struct");
    const pb::Reflection* r = m->GetReflection();
    const pb::Descriptor* d = m->GetDescriptor();
    for (int i = 0; i < d->field_count(); ++i) {
      const pb::FieldDescriptor* f = d->field(i);
      if (!IsStringMap(f)) continue;
      // The last key that matches wins, as a case-insensitive decoder reads it.
      const nlohmann::json* source = nullptr;
      for (auto it = parsed.begin(); it != parsed.end(); ++it) {
        if (it.key() == f->name() || absl::EqualsIgnoreCase(it.key(), f->name())) source = &it.value();
      }
      // An error here can come after maps of earlier fields were replaced, so the message must not
      // be used once Read has failed.
      if (source && !source->is_object() && !source->is_null()) return Mismatch(*source, "map[string]interface {}");
      // Clearing comes before the test for a missing or null source, so that both leave the map
      // empty instead of keeping old entries.
      r->ClearField(m, f);
      if (source == nullptr || source->is_null()) continue;
      for (auto it = source->begin(); it != source->end(); ++it) {
        // For a map field this appends an entry without looking for an equal key. The keys of a
        // parsed object are unique and the field was just cleared, so no duplicates arise.
        pb::Message* e = r->AddMessage(m, f);
        const pb::Reflection* er = e->GetReflection();
        er->SetString(e, e->GetDescriptor()->map_key(), it.key());
        er->SetString(e, e->GetDescriptor()->map_value(), ConvertToString(it.value()));
      }
    }
    return absl::OkStatus();
  }

 private:
  static bool IsStringMap(const pb::FieldDescriptor* f) {
    // is_map must be tested first, as message_type is null for scalar fields. Comparing type and
    // not cpp_type keeps out bytes, which shares the C++ string type.
    return f->is_map() && f->message_type()->map_key()->type() == pb::FieldDescriptor::TYPE_STRING &&
           f->message_type()->map_value()->type() == pb::FieldDescriptor::TYPE_STRING;
  }
  static absl::Status Mismatch(const nlohmann::json& v, std::string_view go_type) {
    std::string kind = v.is_array() ? "array" : v.is_string() ? "string" : v.is_boolean() ? "bool" : v.is_number() ? "number" : "object";
    return absl::InvalidArgumentError(absl::StrCat("json: cannot unmarshal ", kind, " into Go value of type ", std::string(go_type)));
  }
};

// Covers only the reading of texts: Reads turns away the other kinds and Writes returns false, so
// the codec uses the ordinary form for those. Write exists because the base class demands it, and
// answers with an error if called anyway.
class SecondsNanos : public TypeHook {
 public:
  absl::Status Write(const pb::Message& m, std::string* out) const override {
    return absl::InternalError("written in the ordinary form");
  }

  // Only texts reach here; objects are read as the ordinary message.
  absl::Status Read(const RawValue& value, pb::Message* m) const override {
    const pb::Descriptor* d = m->GetDescriptor();
    const pb::FieldDescriptor* seconds = d->FindFieldByName("seconds");
    const pb::FieldDescriptor* nanos = d->FindFieldByName("nanos");
    // Both fields are checked before the text is parsed, since the setters below abort on a field
    // of another C++ type.
    if (seconds == nullptr || seconds->cpp_type() != pb::FieldDescriptor::CPPTYPE_INT64 || nanos == nullptr ||
        nanos->cpp_type() != pb::FieldDescriptor::CPPTYPE_INT32) {
      return absl::InternalError(absl::StrCat(m->GetTypeName(), " has no seconds and nanos"));
    }
    std::string text;
    JsonReader reader(value.text);
    if (!reader.ReadString(&text, true)) return absl::InvalidArgumentError("failed to parse src data: " + reader.error());
    auto instant = ParseRfc3339Instant(text);
    if (!instant.ok()) {
      return absl::InvalidArgumentError(absl::StrCat("failed to parse time ", text, ": ", instant.status().message()));
    }
    const pb::Reflection* r = m->GetReflection();
    r->SetInt64(m, seconds, instant->seconds);
    r->SetInt32(m, nanos, instant->nanos);
    return absl::OkStatus();
  }

  bool Reads(JsonKind kind) const override { return kind == JsonKind::kString; }
  bool Writes() const override { return false; }
};

struct Registry {
  absl::Mutex mu;
  // Indexed by the numeric value of Profile, so those values must stay within 0 to 2; a further
  // profile needs a larger array.
  absl::flat_hash_map<std::string, std::shared_ptr<const TypeHook>> hooks[3] ABSL_GUARDED_BY(mu);
  absl::flat_hash_set<std::string> named_enums ABSL_GUARDED_BY(mu);

  // The constructor fills the tables directly. Calling RegisterTypeHook here would enter Hooks()
  // again while its static is still being initialised, which is undefined. No built-in entry is
  // made for kRest.
  Registry() {
    absl::MutexLock lock(&mu);
    const auto timestamp = UnixTimestampHook();
    const auto resources = LenientStringMapsHook();
    for (const char* name : {"vorn.io.api.common.v1alpha1.Timestamp", "vorn.io.api.core.v1alpha1.Timestamp",
                             "vorn.io.api.core.v1alpha2.deployment.Timestamp"}) {
      hooks[static_cast<int>(Profile::kOwn)][name] = timestamp;
      hooks[static_cast<int>(Profile::kKube)][name] = timestamp;
    }
    for (const char* name :
         {"vorn.io.api.core.v1alpha1.ResourceRequirements", "vorn.io.api.core.v1alpha2.deployment.ResourceRequirements"}) {
      hooks[static_cast<int>(Profile::kKube)][name] = resources;
    }
    for (const char* name : {"vorn.io.api.core.v1alpha1.Time", "vorn.io.api.core.v1alpha2.deployment.Time"}) {
      hooks[static_cast<int>(Profile::kKube)][name] = SecondsNanosHook();
    }
    // The managed-field times of stored objects, as a cluster writes them.
    hooks[static_cast<int>(Profile::kOwn)]["vorn.io.api.common.v1alpha1.Time"] = SecondsNanosHook();
    for (const char* name :
         {"vorn.io.api.batch.v1alpha1.ImageComponent", "vorn.io.api.batch.v1alpha1.Operator",
          "vorn.io.api.batch.v1alpha1.Condition", "vorn.io.api.batch.v1alpha1.BatchNodeDriverType",
          "vorn.io.api.batch.v1alpha1.joinconfig.CgroupDriverType", "vorn.io.api.batch.v1alpha2.edgeapp.ImageComponent",
          "vorn.io.api.batch.v1alpha2.edgeapp.Operator", "vorn.io.api.batch.v1alpha2.edgeapp.Condition",
          "vorn.io.api.batch.v1alpha2.batchnode.BatchNodeDriverType"}) {
      named_enums.insert(name);
    }
  }
};

Registry& Hooks() {
  // Created once, even with several threads calling, and never destroyed, so lookups made while
  // the program shuts down still find it.
  static auto* registry = new Registry();
  return *registry;
}

void AppendNumber(std::string* out, double d) {
  char buf[400];
  // Fixed form without a precision gives the shortest digits that read back as the same double:
  // 1.5e3 becomes 1500 and 0.1 stays 0.1. The longest finite results take some 330 characters, so
  // the buffer suffices and the error code is not consulted.
  auto res = std::to_chars(buf, buf + sizeof(buf), d, std::chars_format::fixed);
  out->append(buf, res.ptr);
}

// Appends without quotes or escapes and calls itself for nested values, as deep as they nest. For
// example {"b":[1,"x"],"a":null} becomes map[a:<nil> b:[1 x]].
void AppendValueText(const nlohmann::json& v, std::string* out) {
  if (v.is_string()) {
    out->append(v.get_ref<const std::string&>());
  } else if (v.is_number()) {
    // Integers pass through double too, so beyond 2^53 digits may change: 9007199254740993 comes
    // out as 9007199254740992.
    AppendNumber(out, v.get<double>());
  } else if (v.is_boolean()) {
    out->append(v.get<bool>() ? "true" : "false");
  } else if (v.is_null()) {
    out->append("<nil>");
  } else if (v.is_array()) {
    out->push_back('[');
    bool first = true;
    for (const auto& item : v) {
      if (!first) out->push_back(' ');
      first = false;
      AppendValueText(item, out);
    }
    out->push_back(']');
  } else {
    std::map<std::string, const nlohmann::json*> sorted;
    for (auto it = v.begin(); it != v.end(); ++it) sorted[it.key()] = &it.value();
    out->append("map[");
    bool first = true;
    for (const auto& [key, item] : sorted) {
      if (!first) out->push_back(' ');
      first = false;
      out->append(key);
      out->push_back(':');
      AppendValueText(*item, out);
    }
    out->push_back(']');
  }
}

}  // namespace

void RegisterTypeHook(Profile profile, std::string full_name, std::shared_ptr<const TypeHook> hook) {
  Registry& r = Hooks();
  absl::MutexLock lock(&r.mu);
  // Assignment replaces an earlier hook of the same name, built-in ones included, and drops this
  // table's share in it. A pointer already given out by FindTypeHook may then dangle, which is why
  // registration belongs before first use.
  r.hooks[static_cast<int>(profile)][std::move(full_name)] = std::move(hook);
}

const TypeHook* FindTypeHook(Profile profile, std::string_view full_name) {
  Registry& r = Hooks();
  absl::MutexLock lock(&r.mu);
  auto& table = r.hooks[static_cast<int>(profile)];
  auto it = table.find(absl::string_view(full_name.data(), full_name.size()));
  // The caller gets a borrowed pointer that outlives the lock; the table's shared_ptr keeps the
  // hook alive. Null means that this profile has no hook for the type.
  return it == table.end() ? nullptr : it->second.get();
}

void RegisterNamedEnum(std::string full_name) {
  Registry& r = Hooks();
  absl::MutexLock lock(&r.mu);
  r.named_enums.insert(std::move(full_name));
}

bool IsNamedEnum(std::string_view full_name) {
  Registry& r = Hooks();
  absl::MutexLock lock(&r.mu);
  return r.named_enums.contains(absl::string_view(full_name.data(), full_name.size()));
}

std::shared_ptr<const TypeHook> UnixTimestampHook() {
  static const auto hook = std::make_shared<UnixTimestamp>();
  return hook;
}

std::shared_ptr<const TypeHook> LenientStringMapsHook() {
  static const auto hook = std::make_shared<LenientStringMaps>();
  return hook;
}

std::shared_ptr<const TypeHook> SecondsNanosHook() {
  static const auto hook = std::make_shared<SecondsNanos>();
  return hook;
}

std::string ConvertToString(const nlohmann::json& value) {
  std::string out;
  AppendValueText(value, &out);
  return out;
}

}  // namespace vorn::utils::protojson
