/*
 * Copies the set fields of one protobuf message into another through reflection. CopyByName clears
 * the target and starts CopyInto, which pairs fields by name and checks that they agree; CopyValue
 * then moves one value at a time and goes back into CopyInto for a submessage of another type. The
 * first error ends the walk and is returned unchanged.
 */
#include "pkg/utils/protocopy/copy_by_name.h"

#include <algorithm>
#include <string>

#include <google/protobuf/descriptor.h>

#include "absl/strings/str_cat.h"

namespace vorn::utils::protocopy {

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

absl::Status CopyInto(const Message& from, Message& to, const CopyOptions& options, const std::string& path);

// The type names alone would not explain a string refused for a repeated string, so a difference
// in repetition is spelled out.
absl::Status Mismatch(const std::string& path, const FieldDescriptor* a, const FieldDescriptor* b) {
  return absl::InternalError(absl::StrCat("cannot copy field ", path, ": ", a->cpp_type_name(), " into ",
                                          b->cpp_type_name(), b->is_repeated() != a->is_repeated() ? " (repetition differs)" : ""));
}

// Compares C++ types, not declared ones: a string field matches a bytes field, an int32 a sint32.
// CopyValue depends on this check, as reflection ends the process when an accessor meets a field
// of another type.
bool Compatible(const FieldDescriptor* a, const FieldDescriptor* b) {
  if (a->is_repeated() != b->is_repeated()) return false;
  if (a->is_map() != b->is_map()) return false;
  return a->cpp_type() == b->cpp_type();
}

// One element (index >= 0) or the singular value (index < 0).
absl::Status CopyValue(const Message& from, const FieldDescriptor* f, int index, Message& to,
                       const FieldDescriptor* t, const CopyOptions& options, const std::string& path) {
  const Reflection* fr = from.GetReflection();
  const Reflection* tr = to.GetReflection();
  const bool rep = index >= 0;
  switch (f->cpp_type()) {
// Setting a field with explicit presence marks it set even at its default, so a false that was set
// arrives as set.
#define VORN_COPY_SCALAR(CPP, Name)                                                    \
  case FieldDescriptor::CPP:                                                           \
    if (rep) {                                                                         \
      tr->Add##Name(&to, t, fr->GetRepeated##Name(from, f, index));                    \
    } else {                                                                           \
      tr->Set##Name(&to, t, fr->Get##Name(from, f));                                   \
    }                                                                                  \
    return absl::OkStatus();
    VORN_COPY_SCALAR(CPPTYPE_INT32, Int32)
    VORN_COPY_SCALAR(CPPTYPE_INT64, Int64)
    VORN_COPY_SCALAR(CPPTYPE_UINT32, UInt32)
    VORN_COPY_SCALAR(CPPTYPE_UINT64, UInt64)
    VORN_COPY_SCALAR(CPPTYPE_DOUBLE, Double)
    VORN_COPY_SCALAR(CPPTYPE_FLOAT, Float)
    VORN_COPY_SCALAR(CPPTYPE_BOOL, Bool)
    VORN_COPY_SCALAR(CPPTYPE_STRING, String)
#undef VORN_COPY_SCALAR
    case FieldDescriptor::CPPTYPE_ENUM:
      // Both sides number their values alike; an unknown number is kept as is.
      if (rep) {
        tr->AddEnumValue(&to, t, fr->GetRepeatedEnumValue(from, f, index));
      } else {
        tr->SetEnumValue(&to, t, fr->GetEnumValue(from, f));
      }
      return absl::OkStatus();
    case FieldDescriptor::CPPTYPE_MESSAGE: {
      const Message& sub = rep ? fr->GetRepeatedMessage(from, f, index) : fr->GetMessage(from, f);
      // Asking for the mutable submessage creates it, so an empty but present message stays
      // present.
      Message* dst = rep ? tr->AddMessage(&to, t) : tr->MutableMessage(&to, t);
      // Messages of one type are copied whole, unknown fields included, without a walk over their
      // fields.
      if (sub.GetDescriptor() == dst->GetDescriptor()) {
        dst->CopyFrom(sub);
        return absl::OkStatus();
      }
      return CopyInto(sub, *dst, options, path);
    }
  }
  return absl::InternalError(absl::StrCat("cannot copy field ", path));
}

absl::Status CopyInto(const Message& from, Message& to, const CopyOptions& options, const std::string& path) {
  const Reflection* fr = from.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  fr->ListFields(from, &fields);
  for (const FieldDescriptor* f : fields) {
    // Tested before the types are compared, so a skipped field may differ in kind without an
    // error.
    if (std::find(options.skip.begin(), options.skip.end(), f->name()) != options.skip.end()) continue;
    const FieldDescriptor* t = to.GetDescriptor()->FindFieldByName(f->name());
    if (t == nullptr) continue;
    // Element indexes are left out: a mismatch inside any element of items is reported as
    // items.name.
    const std::string here = path.empty() ? std::string(f->name()) : absl::StrCat(path, ".", f->name());
    if (!Compatible(f, t)) return Mismatch(here, f, t);
    if (f->is_repeated()) {
      const int n = fr->FieldSize(from, f);
      for (int i = 0; i < n; ++i) {
        if (absl::Status s = CopyValue(from, f, i, to, t, options, here); !s.ok()) return s;
      }
    } else if (absl::Status s = CopyValue(from, f, -1, to, t, options, here); !s.ok()) {
      return s;
    }
  }
  return absl::OkStatus();
}

}  // namespace

absl::Status CopyByName(const Message& from, Message& to, const CopyOptions& options) {
  // `from` must be neither `to` nor a part of it, or this would empty it before the copy.
  to.Clear();
  return CopyInto(from, to, options, "");
}

}  // namespace vorn::utils::protocopy
