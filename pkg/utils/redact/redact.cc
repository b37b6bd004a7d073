/*
 * Masks or clears the fields marked sensitive in a message of any type, through reflection. A
 * cached walk over the type graph first tells whether a type can hold such a field at all, so
 * whole subtrees are skipped. RedactInPlace descends through the set fields and changes the
 * message it is given; Redacted and RedactedText work on a copy and leave theirs alone.
 */
#include "pkg/utils/redact/redact.h"

#include <unordered_set>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/synchronization/mutex.h"
#include "vorn.io/api/validate/sensitive.pb.h"

namespace vorn::utils::redact {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// The whole graph of types below `root` is walked for each root: caching a
// type's answer in the middle of a cycle would remember a half-walked one.
bool Reaches(const Descriptor* root) {
  // Types may contain themselves, directly or through others; a type enters the list once, so the
  // walk ends.
  std::unordered_set<const Descriptor*> seen{root};
  std::vector<const Descriptor*> todo{root};
  while (!todo.empty()) {
    const Descriptor* type = todo.back();
    todo.pop_back();
    for (int i = 0; i < type->field_count(); ++i) {
      const FieldDescriptor* field = type->field(i);
      if (IsSensitive(field)) return true;
      if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
      if (seen.insert(field->message_type()).second) todo.push_back(field->message_type());
    }
  }
  return false;
}

// Masks one value of a singular text or bytes field, or clears another kind.
void MaskSingular(Message& message, const FieldDescriptor* field) {
  const Reflection* reflection = message.GetReflection();
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING:
      // CPPTYPE_STRING covers bytes fields as well as text, so both end up holding the mask.
      reflection->SetString(&message, field, std::string(kMask));
      break;
    case FieldDescriptor::CPPTYPE_MESSAGE:
      // Emptied but still present: a reader sees that the field was set, not what it held.
      reflection->MutableMessage(&message, field)->Clear();
      break;
    default:
      reflection->ClearField(&message, field);
  }
}

void Mask(Message& message, const FieldDescriptor* field) {
  const Reflection* reflection = message.GetReflection();
  if (!field->is_repeated()) {
    MaskSingular(message, field);
    return;
  }
  const int n = reflection->FieldSize(message, field);
  if (field->is_map()) {
    const FieldDescriptor* value = field->message_type()->map_value();
    // Reflection shows a map as a list of entry messages. Masking the value field of each leaves
    // the keys readable and the number of entries the same.
    for (int i = 0; i < n; ++i) MaskSingular(*reflection->MutableRepeatedMessage(&message, field, i), value);
    return;
  }
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING:
      for (int i = 0; i < n; ++i) reflection->SetRepeatedString(&message, field, i, std::string(kMask));
      break;
    case FieldDescriptor::CPPTYPE_MESSAGE:
      for (int i = 0; i < n; ++i) reflection->MutableRepeatedMessage(&message, field, i)->Clear();
      break;
    default:
      // Numbers, booleans and enums have no mask to hold, so the whole list goes, and its length
      // with it.
      reflection->ClearField(&message, field);
  }
}

// Types are immutable for the process's life, so their answers are kept.
class HoldsCache {
 public:
  // The lock is held during the walk. Reaches does not come back to this cache, so it cannot
  // deadlock, and `it` stays valid because nothing else is inserted meanwhile.
  bool Get(const Descriptor* type) {
    absl::MutexLock lock(&mu_);
    auto [it, added] = known_.try_emplace(type, false);
    if (added) it->second = Reaches(type);
    return it->second;
  }

 private:
  absl::Mutex mu_;
  absl::flat_hash_map<const Descriptor*, bool> known_ ABSL_GUARDED_BY(mu_);
};

}  // namespace

bool IsSensitive(const FieldDescriptor* field) {
  if (field->options().GetExtension(::vorn::io::api::validate::sensitive)) return true;
  // This well-known type cannot carry the option, so its field is matched by name.
  return field->name() == "data" && field->containing_type()->full_name() == "google.api.HttpBody";
}

bool HoldsSensitive(const Descriptor* type) {
  static auto* cache = new HoldsCache();
  return cache->Get(type);
}

void RedactInPlace(Message& message) {
  if (!HoldsSensitive(message.GetDescriptor())) return;
  const Reflection* reflection = message.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  // Lists the fields that are set, and does so before any change, so masking or clearing does not
  // disturb the loop.
  reflection->ListFields(message, &fields);
  for (const FieldDescriptor* field : fields) {
    if (IsSensitive(field)) {
      Mask(message, field);
      continue;
    }
    // For a map, message_type() is the entry type, so a map whose values hold something sensitive
    // passes here, and its entries are handled by the loop below like list items.
    if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE || !HoldsSensitive(field->message_type())) continue;
    if (!field->is_repeated()) {
      RedactInPlace(*reflection->MutableMessage(&message, field));
      continue;
    }
    const int n = reflection->FieldSize(message, field);
    for (int i = 0; i < n; ++i) RedactInPlace(*reflection->MutableRepeatedMessage(&message, field, i));
  }
}

std::unique_ptr<Message> Redacted(const Message& message) {
  std::unique_ptr<Message> copy(message.New());
  copy->CopyFrom(message);
  RedactInPlace(*copy);
  return copy;
}

std::string RedactedText(const Message& message) {
  // Spares the copy where the type has nothing to hide.
  if (!HoldsSensitive(message.GetDescriptor())) return message.ShortDebugString();
  return Redacted(message)->ShortDebugString();
}

}  // namespace vorn::utils::redact
