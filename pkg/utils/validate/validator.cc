/*
 * Checks protobuf messages against the rules attached to their fields as options and turns broken
 * rules into error records. PlanCache builds one MessagePlan per message type, holding the fields
 * worth checking, their rules and links to the plans of nested types; Walk then follows a plan
 * over a message through reflection. Validate stops at the first failure and ValidateAll collects
 * them, with the flag in Walk deciding which. Plans are shared between callers and do not change
 * once Get has returned them, so walks read them without a lock. Faults in the rules themselves
 * are kept in the plan's error, which Prepare reports and the two validating functions do not
 * read.
 */
#include "pkg/utils/validate/validator.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/synchronization/mutex.h"
#include "pkg/utils/textconv/quote.h"
#include "pkg/utils/textconv/utf8.h"
#include "pkg/utils/validate/field_name.h"
#include "pkg/utils/validate/well_known.h"
#include "re2/re2.h"
#include "vorn.io/api/validate/validate.pb.h"

namespace vorn::utils::validate {
namespace {

namespace pb = google::protobuf;
namespace rules = vorn::io::api::validate;

// Reason of the outer record when a nested message fails; the details travel in its cause.
constexpr std::string_view kEmbedded = "embedded message failed validation";

// Declared ahead because the types form a circle: a MessagePlan holds FieldPlans, these hold
// ValueChecks, and a ValueCheck points to a MessagePlan.
struct MessagePlan;

// The rules on one value: a singular field, a list item, a map key or value.
struct ValueCheck {
  const pb::FieldDescriptor* type = nullptr;  // the field whose type the value has
  // Points into FieldPlan::own. Those rules live on the heap, so the pointer stays valid when a
  // FieldPlan is moved into or within its vector.
  const rules::FieldRules* rules = nullptr;   // none when null
  // Compiled once while the plan is built and null when the rules have no pattern.
  std::unique_ptr<RE2> pattern;
  // Set when the pattern did not compile; Matches then returns false for each value it is asked
  // about.
  bool pattern_broken = false;
  // Not owned: the cache holds the plan. During building it is set for each message type that is
  // not skipped, and Settle clears the links to types that cannot fail.
  const MessagePlan* nested = nullptr;  // message values that can fail
  bool skip = false;                    // message.skip
};

struct FieldPlan {
  const pb::FieldDescriptor* field = nullptr;
  // Camel-case field name used in failure texts. List items and map entries append to it, as in
  // "Items[2]".
  std::string place;
  bool only_when_set = false;  // oneof members and proto3 optional fields
  // Null when the field has no rules option. It must live as long as the rules pointers in value
  // and key, which refer to parts of it.
  std::unique_ptr<rules::FieldRules> own;  // the field's options
  ValueCheck value;  // the singular value, each list item or each map value
  ValueCheck key;    // each map key
};

// What is known about one message type. Build sets own_rules when a field of the type itself
// carries rules; Settle derives can_fail from that and from the nested types, then removes the
// fields with nothing to check.
struct MessagePlan {
  std::string name;
  std::vector<FieldPlan> fields;
  bool own_rules = false;
  bool can_fail = false;
  absl::Status error;  // what is wrong with the rules themselves
};

// ---------------------------------------------------------------------------
// Plans

bool HasValueRules(const rules::FieldRules& r) { return r.type_case() != rules::FieldRules::TYPE_NOT_SET; }

// Plans keyed by descriptor pointer. Entries are not removed, so a returned plan stays valid as
// long as the cache does.
class PlanCache {
 public:
  const MessagePlan* Get(const pb::Descriptor* type) {
    {
      // The common case: a type seen before needs just the shared lock.
      absl::ReaderMutexLock lock(&mu_);
      auto it = plans_.find(type);
      if (it != plans_.end()) return it->second.get();
    }
    // Another thread may have built the plan between the two locks. Build then finds it, `built`
    // stays empty and Settle has nothing to do. The lock covers both calls, so no reader sees a
    // plan whose can_fail and links are not final.
    absl::MutexLock lock(&mu_);
    std::vector<MessagePlan*> built;
    const MessagePlan* plan = Build(type, &built);
    Settle(built);
    return plan;
  }

 private:
  // Returns the plan for a type and creates it first if needed, together with the plans of the
  // message types reachable through fields that are not skipped. New plans are added to `built`,
  // so that Settle can finish them as a group.
  MessagePlan* Build(const pb::Descriptor* type, std::vector<MessagePlan*>* built)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    auto [it, inserted] = plans_.try_emplace(type);
    // Also ends the recursion for types that contain themselves: the inner call gets the plan
    // still being filled, which suffices because just its address is stored.
    if (!inserted) return it->second.get();
    it->second = std::make_unique<MessagePlan>();
    // The recursion below inserts into plans_, which can move the table's slots and invalidate
    // `it`. The plan itself is on the heap, so this pointer remains good.
    MessagePlan* plan = it->second.get();
    built->push_back(plan);
    plan->name = type->name();

    // protoc-gen-validate's order: plain fields, then the members of each
    // oneof, then proto3 optional fields.
    std::vector<const pb::FieldDescriptor*> order;
    for (int i = 0; i < type->field_count(); ++i) {
      if (type->field(i)->containing_oneof() == nullptr) order.push_back(type->field(i));
    }
    // Descriptors list real oneofs before the synthetic ones made for proto3 optional fields, so
    // the first real_oneof_decl_count entries are the right ones.
    for (int o = 0; o < type->real_oneof_decl_count(); ++o) {
      const pb::OneofDescriptor* oneof = type->oneof_decl(o);
      for (int i = 0; i < oneof->field_count(); ++i) order.push_back(oneof->field(i));
    }
    for (int i = 0; i < type->field_count(); ++i) {
      const pb::FieldDescriptor* f = type->field(i);
      // In a synthetic oneof: containing_oneof is set while real_containing_oneof is null.
      if (f->containing_oneof() != nullptr && f->real_containing_oneof() == nullptr) order.push_back(f);
    }
    for (const pb::FieldDescriptor* f : order) {
      FieldPlan fp;
      fp.field = f;
      fp.place = CamelCaseFieldName(f->name());
      // Other fields are checked even when unset, with their default value: a plain string with
      // min_len 1 fails when it was never filled in.
      fp.only_when_set = f->containing_oneof() != nullptr;
      if (f->options().HasExtension(rules::rules)) {
        fp.own = std::make_unique<rules::FieldRules>(f->options().GetExtension(rules::rules));
      }
      const rules::FieldRules* own = fp.own.get();
      // Has to be tested before is_repeated, which is true for map fields too.
      if (f->is_map()) {
        const pb::FieldDescriptor* key_field = f->message_type()->map_key();
        const pb::FieldDescriptor* value_field = f->message_type()->map_value();
        const rules::MapRules* map = own && own->has_map() ? &own->map() : nullptr;
        // On a map field the other kinds of value rules do not apply; rules for keys and values
        // sit inside the map rules.
        if (own && HasValueRules(*own) && !own->has_map()) Misfit(plan, f);
        // Called even without key or value rules, since Fill also records the type and links
        // nested messages.
        Fill(plan, key_field, map && map->has_keys() ? &map->keys() : nullptr, &fp.key, built);
        Fill(plan, value_field, map && map->has_values() ? &map->values() : nullptr, &fp.value, built);
        // Fill marks the plan for key and value rules alone; pair counts belong to the field, so
        // they are marked here. The same holds for item counts below.
        if (map) plan->own_rules = true;
      } else if (f->is_repeated()) {
        const rules::RepeatedRules* rep = own && own->has_repeated() ? &own->repeated() : nullptr;
        if (own && HasValueRules(*own) && !own->has_repeated()) Misfit(plan, f);
        Fill(plan, f, rep && rep->has_items() ? &rep->items() : nullptr, &fp.value, built);
        if (rep) plan->own_rules = true;
      } else {
        Fill(plan, f, own, &fp.value, built);
      }
      plan->fields.push_back(std::move(fp));
    }
    return plan;
  }

  // Keeps the first fault found in a type; later ones do not overwrite it.
  static void Misfit(MessagePlan* plan, const pb::FieldDescriptor* f) {
    if (plan->error.ok()) {
      plan->error = absl::InvalidArgumentError(absl::StrCat("rules of field ", f->full_name(), " do not fit its type"));
    }
  }

  // Prepares the check of one value: stores the rules if they say something, compiles a pattern,
  // and links the plan of a message type. `r` must point into rules owned by the FieldPlan, as the
  // pointer is kept.
  void Fill(MessagePlan* plan, const pb::FieldDescriptor* type, const rules::FieldRules* r, ValueCheck* check,
            std::vector<MessagePlan*>* built) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    check->type = type;
    if (r != nullptr && (HasValueRules(*r) || r->has_message())) {
      check->rules = r;
      plan->own_rules = true;
      if (r->has_message()) {
        check->skip = r->message().skip();
        if (type->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE) Misfit(plan, type);
      }
      if (!Fits(*r, type)) Misfit(plan, type);
      if (r->has_string() && r->string().has_pattern()) {
        RE2::Options options;
        // RE2 would otherwise log a bad pattern by itself; here the fault goes into the plan's
        // error.
        options.set_log_errors(false);
        check->pattern = std::make_unique<RE2>(r->string().pattern(), options);
        if (!check->pattern->ok()) {
          check->pattern_broken = true;
          if (plan->error.ok()) {
            plan->error = absl::InvalidArgumentError(absl::StrCat("pattern of field ", type->full_name(), " ",
                                                                  textconv::QuoteEscaped(r->string().pattern()), ": ",
                                                                  check->pattern->error()));
          }
        }
      }
    }
    // Independent of whether there are rules, because the nested type may have its own. A skipped
    // message gets no link, so its content is not walked, but `required` is still checked in
    // Walk::Field.
    if (type->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE && !check->skip) {
      check->nested = Build(type->message_type(), built);
    }
  }

  static bool Fits(const rules::FieldRules& r, const pb::FieldDescriptor* f) {
    using T = pb::FieldDescriptor;
    switch (r.type_case()) {
      // Compares the exact type, since bytes fields share the C++ string type. The integer cases
      // compare the C++ type and so also accept the sint, fixed and sfixed variants.
      case rules::FieldRules::kString: return f->type() == T::TYPE_STRING;
      case rules::FieldRules::kInt32: return f->cpp_type() == T::CPPTYPE_INT32;
      case rules::FieldRules::kInt64: return f->cpp_type() == T::CPPTYPE_INT64;
      case rules::FieldRules::kUint32: return f->cpp_type() == T::CPPTYPE_UINT32;
      case rules::FieldRules::kUint64: return f->cpp_type() == T::CPPTYPE_UINT64;
      case rules::FieldRules::kEnum: return f->cpp_type() == T::CPPTYPE_ENUM;
      case rules::FieldRules::kRepeated:
      // Fill passes the rules of a singular field, an item, a key or a value, and none of those
      // can take list or map rules.
      case rules::FieldRules::kMap: return false;  // only on the field itself
      case rules::FieldRules::TYPE_NOT_SET: return true;
    }
    return true;
  }

  // Decides which types can fail (cycles included), then drops the fields
  // that have nothing to check.
  static void Settle(const std::vector<MessagePlan*>& built) {
    // Starts from the types with rules of their own and spreads can_fail to the types that contain
    // them until a pass changes nothing. If A contains B and B contains A and C, and C has rules,
    // the first pass marks B and the second A. The loop ends because a flag is set but not
    // cleared. Plans from earlier calls are already final and can simply be read.
    for (MessagePlan* p : built) p->can_fail = p->own_rules;
    for (bool changed = true; changed;) {
      changed = false;
      for (MessagePlan* p : built) {
        if (p->can_fail) continue;
        for (const FieldPlan& f : p->fields) {
          if ((f.value.nested && f.value.nested->can_fail) || (f.key.nested && f.key.nested->can_fail)) {
            p->can_fail = true;
            changed = true;
            break;
          }
        }
      }
    }
    // Runs after the loop, not within it: a link cut too early would hide a nested type that turns
    // out to fail in a later pass.
    for (MessagePlan* p : built) {
      for (FieldPlan& f : p->fields) {
        if (f.value.nested && !f.value.nested->can_fail) f.value.nested = nullptr;
        if (f.key.nested && !f.key.nested->can_fail) f.key.nested = nullptr;
      }
      // A field with a rules option stays even when its nested link was cleared, as its own rules
      // still need checking.
      p->fields.erase(std::remove_if(p->fields.begin(), p->fields.end(),
                                     [](const FieldPlan& f) {
                                       return f.own == nullptr && f.value.nested == nullptr &&
                                              f.key.nested == nullptr;
                                     }),
                      p->fields.end());
    }
  }

  absl::Mutex mu_;
  absl::flat_hash_map<const pb::Descriptor*, std::unique_ptr<MessagePlan>> plans_ ABSL_GUARDED_BY(mu_);
};

PlanCache& Plans() {
  // Created on first use, which C++ makes thread-safe, and not destroyed, so it can still be used
  // by code that runs during program exit.
  static auto* cache = new PlanCache();
  return *cache;
}

// ---------------------------------------------------------------------------
// Checks

template <typename T>
std::string ListText(const pb::RepeatedField<T>& values) {
  // Prints lists as Go does, in brackets with blanks between values: 1, 2 and 3 give "[1 2 3]".
  return absl::StrCat("[", absl::StrJoin(values, " "), "]");
}
std::string ListText(const pb::RepeatedPtrField<std::string>& values) {
  return absl::StrCat("[", absl::StrJoin(values, " "), "]");
}

// Walks one message along its plan. The checks return true to go on and false to stop, and callers
// pass a false straight up. Fail is where that answer comes from, so in collect-all mode nothing
// stops the walk.
class Walk {
 public:
  explicit Walk(bool all) : all_(all) {}

  // Appends the failures of `m` to `out`; false once first-error mode has one.
  bool Message(const MessagePlan& plan, const pb::Message& m, std::vector<ValidationError>* out) {
    const pb::Reflection* refl = m.GetReflection();
    for (const FieldPlan& f : plan.fields) {
      // An unset oneof member or proto3 optional field breaks no rule.
      if (f.only_when_set && !refl->HasField(m, f.field)) continue;
      if (!Field(plan, f, m, refl, out)) return false;
    }
    return true;
  }

 private:
  // The plan whose name goes into the records and the list that receives them. It refers to both
  // without owning them and lives for one Field call.
  struct Ctx {
    const MessagePlan& plan;
    std::vector<ValidationError>* out;
  };

  bool Fail(const Ctx& c, std::string field, std::string reason, std::shared_ptr<const Cause> cause = nullptr,
            bool key = false) {
    c.out->push_back(ValidationError{c.plan.name, std::move(field), std::move(reason), std::move(cause), key});
    // A failure ends the walk in first-error mode and lets it continue in collect-all mode.
    return all_;
  }

  bool Field(const MessagePlan& plan, const FieldPlan& f, const pb::Message& m, const pb::Reflection* refl,
             std::vector<ValidationError>* out) {
    Ctx c{plan, out};
    const pb::FieldDescriptor* fd = f.field;
    // As in Build, maps must be told apart before the repeated test.
    if (fd->is_map()) return Map(c, f, m, refl);
    if (fd->is_repeated()) return Repeated(c, f, m, refl);
    if (fd->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE) {
      const bool present = refl->HasField(m, fd);
      // A missing required message is one failure. In collect-all mode control falls through, but
      // `present` is false, so the nested walk is not entered.
      if (f.value.rules && f.value.rules->has_message() && f.value.rules->message().required() && !present) {
        if (!Fail(c, f.place, "value is required")) return false;
      }
      if (present && f.value.nested) return Nested(c, f.place, *f.value.nested, refl->GetMessage(m, fd));
      return true;
    }
    // Index -1 selects the singular getters in Scalar.
    return Scalar(c, f.place, f.value, m, refl, fd, -1, false);
  }

  // Walks a nested message into a list of its own, so that the outer list receives a single record
  // with the inner failures as its cause: the whole list in collect-all mode, the one record found
  // in first-error mode.
  bool Nested(const Ctx& c, const std::string& place, const MessagePlan& nested, const pb::Message& v) {
    std::vector<ValidationError> inner;
    // The result can be ignored, since an empty `inner` already tells whether the message passed.
    Message(nested, v, &inner);
    if (inner.empty()) return true;
    auto cause = std::make_shared<Cause>();
    if (all_) {
      cause->error = MultiError{nested.name, std::move(inner)};
    } else {
      cause->error = std::move(inner.front());
    }
    return Fail(c, place, std::string(kEmbedded), std::move(cause));
  }

  bool Repeated(const Ctx& c, const FieldPlan& f, const pb::Message& m, const pb::Reflection* refl) {
    const pb::FieldDescriptor* fd = f.field;
    const int n = refl->FieldSize(m, fd);
    if (f.own && f.own->has_repeated()) {
      const rules::RepeatedRules& r = f.own->repeated();
      // With ignore_empty an empty list passes even if min_items is 1.
      if (r.ignore_empty() && n == 0) return true;
      if (!Count(c, f.place, static_cast<uint64_t>(n), r.has_min_items(), r.min_items(), r.has_max_items(),
                 r.max_items(), "item(s)", "items")) {
        return false;
      }
    }
    // With count rules alone there is no need to visit the items.
    if (f.value.rules == nullptr && f.value.nested == nullptr) return true;
    for (int i = 0; i < n; ++i) {
      const std::string place = absl::StrCat(f.place, "[", i, "]");
      if (fd->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE) {
        if (f.value.nested && !Nested(c, place, *f.value.nested, refl->GetRepeatedMessage(m, fd, i))) return false;
      } else if (!Scalar(c, place, f.value, m, refl, fd, i, false)) {
        return false;
      }
    }
    return true;
  }

  // Checks the number of pairs first, then each entry's key and value, treating the entry as a
  // small message with two fields.
  bool Map(const Ctx& c, const FieldPlan& f, const pb::Message& m, const pb::Reflection* refl) {
    const pb::FieldDescriptor* fd = f.field;
    const int n = refl->FieldSize(m, fd);
    if (f.own && f.own->has_map()) {
      const rules::MapRules& r = f.own->map();
      if (r.ignore_empty() && n == 0) return true;
      if (!Count(c, f.place, static_cast<uint64_t>(n), r.has_min_pairs(), r.min_pairs(), r.has_max_pairs(),
                 r.max_pairs(), "pair(s)", "pairs")) {
        return false;
      }
    }
    if (f.key.rules == nullptr && f.value.rules == nullptr && f.value.nested == nullptr) return true;
    const pb::FieldDescriptor* kf = fd->message_type()->map_key();
    const pb::FieldDescriptor* vf = fd->message_type()->map_value();
    std::vector<const pb::Message*> entries;
    entries.reserve(n);
    // Reflection presents a map field as repeated entry messages. The pointers refer to entries
    // owned by `m`.
    for (int i = 0; i < n; ++i) entries.push_back(&refl->GetRepeatedMessage(m, fd, i));
    // The order of a protobuf map is not fixed. Sorting by key makes the first error, and the
    // order of collected ones, the same from run to run.
    SortEntries(kf, &entries);
    for (const pb::Message* e : entries) {
      const pb::Reflection* er = e->GetReflection();
      const std::string place = absl::StrCat(f.place, "[", KeyText(*e, er, kf), "]");
      // The key goes before its value, and the final true makes the text read "invalid key for
      // ...".
      if (f.key.rules && !Scalar(c, place, f.key, *e, er, kf, -1, true)) return false;
      if (vf->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE) {
        if (f.value.nested && er->HasField(*e, vf) &&
            !Nested(c, place, *f.value.nested, er->GetMessage(*e, vf))) {
          return false;
        }
      } else if (f.value.rules && !Scalar(c, place, f.value, *e, er, vf, -1, false)) {
        return false;
      }
    }
    return true;
  }

  // Text of the key for the place of an entry, unquoted, as in "Addons[edgemesh]". The cases cover
  // the C++ types that protobuf allows for map keys.
  static std::string KeyText(const pb::Message& e, const pb::Reflection* er, const pb::FieldDescriptor* kf) {
    switch (kf->cpp_type()) {
      case pb::FieldDescriptor::CPPTYPE_STRING: return er->GetString(e, kf);
      case pb::FieldDescriptor::CPPTYPE_INT32: return absl::StrCat(er->GetInt32(e, kf));
      case pb::FieldDescriptor::CPPTYPE_INT64: return absl::StrCat(er->GetInt64(e, kf));
      case pb::FieldDescriptor::CPPTYPE_UINT32: return absl::StrCat(er->GetUInt32(e, kf));
      case pb::FieldDescriptor::CPPTYPE_UINT64: return absl::StrCat(er->GetUInt64(e, kf));
      case pb::FieldDescriptor::CPPTYPE_BOOL: return er->GetBool(e, kf) ? "true" : "false";
      default: return "";
    }
  }

  static void SortEntries(const pb::FieldDescriptor* kf, std::vector<const pb::Message*>* entries) {
    // Compares keys as values, not as text, so integer key 2 comes before 10.
    auto less = [kf](const pb::Message* a, const pb::Message* b) {
      const pb::Reflection* r = a->GetReflection();
      switch (kf->cpp_type()) {
        case pb::FieldDescriptor::CPPTYPE_STRING: return r->GetString(*a, kf) < r->GetString(*b, kf);
        case pb::FieldDescriptor::CPPTYPE_INT32: return r->GetInt32(*a, kf) < r->GetInt32(*b, kf);
        case pb::FieldDescriptor::CPPTYPE_INT64: return r->GetInt64(*a, kf) < r->GetInt64(*b, kf);
        case pb::FieldDescriptor::CPPTYPE_UINT32: return r->GetUInt32(*a, kf) < r->GetUInt32(*b, kf);
        case pb::FieldDescriptor::CPPTYPE_UINT64: return r->GetUInt64(*a, kf) < r->GetUInt64(*b, kf);
        case pb::FieldDescriptor::CPPTYPE_BOOL: return r->GetBool(*a, kf) < r->GetBool(*b, kf);
        default: return false;
      }
    };
    std::stable_sort(entries->begin(), entries->end(), less);
  }

  // Checks a number of items or pairs and words the failure by the bounds that are set. With 1 and
  // 3 as bounds, 4 items give "value must contain between 1 and 3 items, inclusive"; equal bounds
  // give the "exactly" text.
  bool Count(const Ctx& c, const std::string& place, uint64_t n, bool has_min, uint64_t min, bool has_max,
             uint64_t max, absl::string_view unit, absl::string_view plural) {
    if (has_min && has_max && min == max) {
      if (n != min) return Fail(c, place, absl::StrCat("value must contain exactly ", min, " ", unit));
    } else if (has_min && has_max) {
      if (n < min || n > max) {
        return Fail(c, place, absl::StrCat("value must contain between ", min, " and ", max, " ", plural, ", inclusive"));
      }
    } else if (has_min) {
      if (n < min) return Fail(c, place, absl::StrCat("value must contain at least ", min, " ", unit));
    } else if (has_max) {
      if (n > max) return Fail(c, place, absl::StrCat("value must contain no more than ", max, " ", unit));
    }
    return true;
  }

  // One scalar value: the field itself (index -1) or a list item.
  bool Scalar(const Ctx& c, const std::string& place, const ValueCheck& check, const pb::Message& m,
              const pb::Reflection* refl, const pb::FieldDescriptor* fd, int index, bool key) {
    if (check.rules == nullptr) return true;
    const rules::FieldRules& r = *check.rules;
    using T = pb::FieldDescriptor;
    switch (r.type_case()) {
      case rules::FieldRules::kString: {
        // Reflection getters abort when called for a field of another type, so rules that do not
        // fit are passed over here and in the cases below. The mismatch itself is recorded in the
        // plan's error.
        if (fd->type() != T::TYPE_STRING) return true;
        // Reflection may put the string here and return a reference to it, so it has to outlive
        // the use of `v`.
        std::string scratch;
        const std::string& v = index < 0 ? refl->GetStringReference(m, fd, &scratch)
                                         : refl->GetRepeatedStringReference(m, fd, index, &scratch);
        return String(c, place, check, r.string(), v, key);
      }
      case rules::FieldRules::kInt32:
        if (fd->cpp_type() != T::CPPTYPE_INT32) return true;
        return Number(c, place, r.int32(), index < 0 ? refl->GetInt32(m, fd) : refl->GetRepeatedInt32(m, fd, index), key);
      case rules::FieldRules::kInt64:
        if (fd->cpp_type() != T::CPPTYPE_INT64) return true;
        return Number(c, place, r.int64(), index < 0 ? refl->GetInt64(m, fd) : refl->GetRepeatedInt64(m, fd, index), key);
      case rules::FieldRules::kUint32:
        if (fd->cpp_type() != T::CPPTYPE_UINT32) return true;
        return Number(c, place, r.uint32(), index < 0 ? refl->GetUInt32(m, fd) : refl->GetRepeatedUInt32(m, fd, index), key);
      case rules::FieldRules::kUint64:
        if (fd->cpp_type() != T::CPPTYPE_UINT64) return true;
        return Number(c, place, r.uint64(), index < 0 ? refl->GetUInt64(m, fd) : refl->GetRepeatedUInt64(m, fd, index), key);
      case rules::FieldRules::kEnum:
        if (fd->cpp_type() != T::CPPTYPE_ENUM) return true;
        return Enum(c, place, r.enum_(), fd->enum_type(),
                    index < 0 ? refl->GetEnumValue(m, fd) : refl->GetRepeatedEnumValue(m, fd, index), key);
      default:
        return true;
    }
  }

  template <typename Rules, typename V>
  bool Number(const Ctx& c, const std::string& place, const Rules& r, V v, bool key) {
    // For numbers, empty means zero: with ignore_empty a 0 passes even where gt is 0.
    if (r.ignore_empty() && v == 0) return true;
    if (r.has_const_() && v != r.const_()) {
      if (!Fail(c, place, absl::StrCat("value must equal ", r.const_()), nullptr, key)) return false;
    }
    // The bounds yield at most one reason together, while const, in and not_in each add their own.
    // In collect-all mode a 7 with const 5 and lt 6 gives two records.
    if (auto reason = RangeReason(r, v)) {
      if (!Fail(c, place, *reason, nullptr, key)) return false;
    }
    if (r.in_size() > 0 && std::find(r.in().begin(), r.in().end(), v) == r.in().end()) {
      if (!Fail(c, place, "value must be in list " + ListText(r.in()), nullptr, key)) return false;
    }
    if (r.not_in_size() > 0 && std::find(r.not_in().begin(), r.not_in().end(), v) != r.not_in().end()) {
      if (!Fail(c, place, "value must not be in list " + ListText(r.not_in()), nullptr, key)) return false;
    }
    return true;
  }

  template <typename Rules, typename V>
  static std::optional<std::string> RangeReason(const Rules& r, V v) {
    using absl::StrCat;
    // An upper bound above the lower one describes an allowed interval; otherwise the pair
    // describes a forbidden one. With gt 5 and lt 10 the value must lie between them. With gt 10
    // and lt 5 the values 5 to 10 are rejected, while 4 and 11 pass. Brackets in the texts show
    // which ends belong to the range.
    if (r.has_lt()) {
      // Copied into V so that both sides of the comparisons have the value's own type.
      const V lt = r.lt();
      if (r.has_gt()) {
        const V gt = r.gt();
        if (lt > gt) {
          if (v <= gt || v >= lt) return StrCat("value must be inside range (", gt, ", ", lt, ")");
        } else if (v >= lt && v <= gt) {
          return StrCat("value must be outside range [", lt, ", ", gt, "]");
        }
      } else if (r.has_gte()) {
        const V gte = r.gte();
        if (lt > gte) {
          if (v < gte || v >= lt) return StrCat("value must be inside range [", gte, ", ", lt, ")");
        } else if (v >= lt && v < gte) {
          return StrCat("value must be outside range [", lt, ", ", gte, ")");
        }
      } else if (v >= lt) {
        return StrCat("value must be less than ", lt);
      }
    } else if (r.has_lte()) {
      const V lte = r.lte();
      if (r.has_gt()) {
        const V gt = r.gt();
        if (lte > gt) {
          if (v <= gt || v > lte) return StrCat("value must be inside range (", gt, ", ", lte, "]");
        } else if (v > lte && v <= gt) {
          return StrCat("value must be outside range (", lte, ", ", gt, "]");
        }
      } else if (r.has_gte()) {
        const V gte = r.gte();
        if (lte > gte) {
          if (v < gte || v > lte) return StrCat("value must be inside range [", gte, ", ", lte, "]");
        } else if (v > lte && v < gte) {
          return StrCat("value must be outside range (", lte, ", ", gte, ")");
        }
      } else if (v > lte) {
        return StrCat("value must be less than or equal to ", lte);
      }
    } else if (r.has_gt()) {
      if (v <= r.gt()) return StrCat("value must be greater than ", r.gt());
    } else if (r.has_gte()) {
      if (v < r.gte()) return StrCat("value must be greater than or equal to ", r.gte());
    }
    return std::nullopt;
  }

  bool Enum(const Ctx& c, const std::string& place, const rules::EnumRules& r, const pb::EnumDescriptor* type,
            int v, bool key) {
    if (r.has_const_() && v != r.const_()) {
      if (!Fail(c, place, absl::StrCat("value must equal ", r.const_()), nullptr, key)) return false;
    }
    // Proto3 enum fields can hold numbers that the enum does not declare, so the number is looked
    // up in the descriptor.
    if (r.defined_only() && type->FindValueByNumber(v) == nullptr) {
      if (!Fail(c, place, "value must be one of the defined enum values", nullptr, key)) return false;
    }
    if (r.in_size() > 0 && std::find(r.in().begin(), r.in().end(), v) == r.in().end()) {
      if (!Fail(c, place, "value must be in list " + ListText(r.in()), nullptr, key)) return false;
    }
    if (r.not_in_size() > 0 && std::find(r.not_in().begin(), r.not_in().end(), v) != r.not_in().end()) {
      if (!Fail(c, place, "value must not be in list " + ListText(r.not_in()), nullptr, key)) return false;
    }
    return true;
  }

  static std::string LengthReason(bool has_len, uint64_t len, bool has_min, uint64_t min, bool has_max, uint64_t max,
                                  uint64_t n, absl::string_view unit) {
    using absl::StrCat;
    // An exact length takes precedence over min and max, and equal min and max are worded like
    // one. With 3 and 5 as bounds, 6 runes give "value length must be between 3 and 5 runes,
    // inclusive".
    if (has_len || (has_min && has_max && min == max)) {
      const uint64_t want = has_len ? len : min;
      if (n != want) return StrCat("value length must be ", want, " ", unit);
    } else if (has_min && has_max) {
      if (n < min || n > max) return StrCat("value length must be between ", min, " and ", max, " ", unit, ", inclusive");
    } else if (has_min) {
      if (n < min) return StrCat("value length must be at least ", min, " ", unit);
    } else if (has_max) {
      if (n > max) return StrCat("value length must be at most ", max, " ", unit);
    }
    // Empty means the length is fine; callers test for it before they report.
    return "";
  }

  // Runs the string rules in a fixed order, which decides the failure reported in first-error
  // mode. In collect-all mode each broken rule adds its own record.
  bool String(const Ctx& c, const std::string& place, const ValueCheck& check, const rules::StringRules& r,
              const std::string& v, bool key) {
    if (r.ignore_empty() && v.empty()) return true;
    // Binds place and key flag for the checks below and passes on Fail's answer to go on or stop.
    auto fail = [&](std::string reason, std::shared_ptr<const Cause> cause = nullptr) {
      return Fail(c, place, std::move(reason), std::move(cause), key);
    };
    if (r.has_const_() && v != r.const_()) {
      if (!fail("value must equal " + r.const_())) return false;
    }
    if (r.in_size() > 0 && std::find(r.in().begin(), r.in().end(), v) == r.in().end()) {
      if (!fail("value must be in list " + ListText(r.in()))) return false;
    }
    if (r.not_in_size() > 0 && std::find(r.not_in().begin(), r.not_in().end(), v) != r.not_in().end()) {
      if (!fail("value must not be in list " + ListText(r.not_in()))) return false;
    }
    // Length in runes and length in bytes are separate rules: "é" counts as 1 here and as 2 in the
    // byte check below. An invalid byte counts as one rune.
    if (r.has_len() || r.has_min_len() || r.has_max_len()) {
      std::string reason = LengthReason(r.has_len(), r.len(), r.has_min_len(), r.min_len(), r.has_max_len(),
                                        r.max_len(), textconv::RuneCount(v), "runes");
      if (!reason.empty() && !fail(std::move(reason))) return false;
    }
    if (r.has_len_bytes() || r.has_min_bytes() || r.has_max_bytes()) {
      std::string reason = LengthReason(r.has_len_bytes(), r.len_bytes(), r.has_min_bytes(), r.min_bytes(),
                                        r.has_max_bytes(), r.max_bytes(), v.size(), "bytes");
      if (!reason.empty() && !fail(std::move(reason))) return false;
    }
    if (r.has_pattern() && !Matches(check, v)) {
      if (!fail("value does not match regex pattern " + textconv::QuoteEscaped(r.pattern()))) return false;
    }
    if (r.has_prefix() && !absl::StartsWith(v, r.prefix())) {
      if (!fail("value does not have prefix " + textconv::QuoteEscaped(r.prefix()))) return false;
    }
    if (r.has_suffix() && !absl::EndsWith(v, r.suffix())) {
      if (!fail("value does not have suffix " + textconv::QuoteEscaped(r.suffix()))) return false;
    }
    if (r.has_contains() && v.find(r.contains()) == std::string::npos) {
      if (!fail("value does not contain substring " + textconv::QuoteEscaped(r.contains()))) return false;
    }
    if (r.has_not_contains() && v.find(r.not_contains()) != std::string::npos) {
      if (!fail("value contains substring " + textconv::QuoteEscaped(r.not_contains()))) return false;
    }
    // Set when a well-known format check fails, with that check's own text. At most one format is
    // checked, in the order email, hostname, uuid.
    std::optional<std::string> wk;
    std::string_view wk_reason;
    if (r.email()) {
      wk = EmailError(v);
      wk_reason = "value must be a valid email address";
    } else if (r.hostname()) {
      wk = HostnameError(v);
      wk_reason = "value must be a valid hostname";
    } else if (r.uuid()) {
      wk = UuidError(v);
      wk_reason = "value must be a valid UUID";
    }
    if (wk) {
      auto cause = std::make_shared<Cause>();
      // The detail is stored as the string form of a cause, so it is printed after "caused by" as
      // it is.
      cause->error = std::move(*wk);
      if (!fail(std::string(wk_reason), std::move(cause))) return false;
    }
    return true;
  }

  // A search as Go's regexp does it: an invalid UTF-8 byte reads as U+FFFD.
  static bool Matches(const ValueCheck& check, const std::string& v) {
    // A pattern that did not compile matches nothing, so its rule fails for the value.
    if (check.pattern_broken || check.pattern == nullptr) return false;
    // PartialMatch looks for a match anywhere in the value; a pattern has to carry ^ and $ to
    // cover all of it.
    if (textconv::ValidUtf8(v)) return RE2::PartialMatch(v, *check.pattern);
    std::string clean;
    // Room for some growth, since an invalid byte turns into the three bytes of U+FFFD.
    clean.reserve(v.size() + 8);
    for (std::size_t i = 0; i < v.size();) {
      char32_t r;
      // The width is at least 1 as long as i is inside v, so the loop moves on. Valid runes are
      // encoded back to the same bytes.
      const std::size_t w = textconv::DecodeRune(v, i, &r);
      textconv::AppendRune(&clean, r);
      i += w;
    }
    return RE2::PartialMatch(clean, *check.pattern);
  }

  const bool all_;
};

}  // namespace

// Returns the first failure in plan order, or nothing when the message passes.
std::optional<ValidationError> Validate(const pb::Message& message) {
  const MessagePlan* plan = Plans().Get(message.GetDescriptor());
  // Neither the type nor the ones nested in it have rules, so the message need not be looked at.
  if (!plan->can_fail) return std::nullopt;
  std::vector<ValidationError> out;
  Walk(false).Message(*plan, message, &out);
  if (out.empty()) return std::nullopt;
  return std::move(out.front());
}

// Returns the failures of the whole message as one list under its type name. Failures inside
// nested messages count as one entry each, with their own list as the cause.
std::optional<MultiError> ValidateAll(const pb::Message& message) {
  const MessagePlan* plan = Plans().Get(message.GetDescriptor());
  if (!plan->can_fail) return std::nullopt;
  std::vector<ValidationError> out;
  Walk(true).Message(*plan, message, &out);
  if (out.empty()) return std::nullopt;
  return MultiError{plan->name, std::move(out)};
}

absl::Status CheckRequest(const pb::Message& message) {
  // Keeps the text of the first failure and drops the structured record.
  if (auto error = Validate(message)) return absl::InvalidArgumentError(error->Error());
  return absl::OkStatus();
}

// Meant for checking rules before messages arrive. A plan's error covers the fields of its own
// type, so looking at the plan of `type` would not be enough. The walk also leaves the plans it
// visited in the cache.
absl::Status Prepare(const pb::Descriptor* type) {
  // Walk every type reachable from `type` and report the first broken rule set.
  std::vector<const pb::Descriptor*> pending{type};
  absl::flat_hash_map<const pb::Descriptor*, bool> seen;
  while (!pending.empty()) {
    const pb::Descriptor* d = pending.back();
    pending.pop_back();
    // Recursive types and types used in several places are visited once; without this a type
    // containing itself would keep the loop going forever.
    if (!seen.emplace(d, true).second) continue;
    const MessagePlan* plan = Plans().Get(d);
    if (!plan->error.ok()) return plan->error;
    for (int i = 0; i < d->field_count(); ++i) {
      // Follows fields with message.skip too, so rules below them are checked as well. A map field
      // leads to its entry type, and from there to the type of its values.
      if (d->field(i)->message_type() != nullptr) pending.push_back(d->field(i)->message_type());
    }
  }
  return absl::OkStatus();
}

}  // namespace vorn::utils::validate
