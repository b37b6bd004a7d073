// Test helpers for the workload model: a message of either version by name,
// and a fill that sets every field of a message tree.
#pragma once

#include <memory>
#include <string>

#include "absl/strings/str_cat.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/message.h"
#include "google/protobuf/text_format.h"

namespace vorn::api::core::workloadtesting {

inline constexpr const char* kPackages[] = {"vorn.io.api.core.v1alpha1", "vorn.io.api.core.v1alpha2.deployment"};

// A new message of `package` named `type`, filled from protobuf text.
inline std::unique_ptr<google::protobuf::Message> New(const std::string& package, const std::string& type,
                                                      const std::string& text = "") {
  const auto* d = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(package + "." + type);
  if (d == nullptr) return nullptr;
  std::unique_ptr<google::protobuf::Message> m(
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(d)->New());
  google::protobuf::TextFormat::Parser parser;
  parser.AllowPartialMessage(true);
  if (!parser.ParseFromString(text, m.get())) return nullptr;
  return m;
}

// Sets every field down to `depth` levels of nesting: scalars to values that
// differ from zero, two items in each list and two entries in each map.
inline void FillAll(google::protobuf::Message* m, int depth) {
  namespace pb = google::protobuf;
  const pb::Descriptor* d = m->GetDescriptor();
  const pb::Reflection* r = m->GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const pb::FieldDescriptor* f = d->field(i);
    const int n = f->is_repeated() ? 2 : 1;
    for (int k = 0; k < n; ++k) {
      const std::string text = absl::StrCat(f->name(), "-", k, " <&>");
      if (f->is_map()) {
        pb::Message* e = r->AddMessage(m, f);
        e->GetReflection()->SetString(e, e->GetDescriptor()->map_key(), absl::StrCat("k", k));
        e->GetReflection()->SetString(e, e->GetDescriptor()->map_value(), text);
        continue;
      }
      switch (f->cpp_type()) {
        case pb::FieldDescriptor::CPPTYPE_STRING:
          if (f->type() == pb::FieldDescriptor::TYPE_BYTES) {
            f->is_repeated() ? r->AddString(m, f, std::string("\0\xff", 2)) : r->SetString(m, f, std::string("\0\xff", 2));
          } else {
            f->is_repeated() ? r->AddString(m, f, text) : r->SetString(m, f, text);
          }
          break;
        case pb::FieldDescriptor::CPPTYPE_INT32:
          f->is_repeated() ? r->AddInt32(m, f, -f->number() - k) : r->SetInt32(m, f, -f->number());
          break;
        case pb::FieldDescriptor::CPPTYPE_INT64:
          // Timestamps stay within the four-digit years of their text form.
          f->is_repeated() ? r->AddInt64(m, f, 9007199254740993 + k)
                           : r->SetInt64(m, f, f->name() == "timestamp" ? 1700000000 : 9007199254740993);
          break;
        case pb::FieldDescriptor::CPPTYPE_BOOL: f->is_repeated() ? r->AddBool(m, f, true) : r->SetBool(m, f, true); break;
        case pb::FieldDescriptor::CPPTYPE_ENUM:
          f->is_repeated() ? r->AddEnumValue(m, f, 1) : r->SetEnumValue(m, f, 1);
          break;
        case pb::FieldDescriptor::CPPTYPE_MESSAGE:
          if (depth <= 0) break;
          FillAll(f->is_repeated() ? r->AddMessage(m, f) : r->MutableMessage(m, f), depth - 1);
          break;
        default: break;
      }
    }
  }
}

}  // namespace vorn::api::core::workloadtesting
