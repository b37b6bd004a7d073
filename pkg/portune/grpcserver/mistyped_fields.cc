#include "pkg/portune/grpcserver/mistyped_fields.h"

#include "google/protobuf/descriptor.h"
#include "google/protobuf/unknown_field_set.h"

namespace vorn::portune::grpcserver {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// `type` and `reflection` are the message's own; a sub-message's come from
// its field, once for all the items of a list, sparing the look-ups of the
// type's tables.
bool Walk(const Message& message, const Descriptor& type, const Reflection& reflection) {
  if (!reflection.GetUnknownFields(message).empty()) return true;
  for (int i = 0; i < type.field_count(); ++i) {
    const FieldDescriptor* f = type.field(i);
    if (f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (f->is_map()) {
      // Sized without turning the map into its entries.
      if (reflection.FieldSize(message, f) > 0) return true;
    } else if (f->is_repeated()) {
      const int n = reflection.FieldSize(message, f);
      if (n == 0) continue;
      const Message& first = reflection.GetRepeatedMessage(message, f, 0);
      const Reflection& items = *first.GetReflection();
      for (int j = 0; j < n; ++j) {
        if (Walk(j == 0 ? first : reflection.GetRepeatedMessage(message, f, j), *f->message_type(), items)) {
          return true;
        }
      }
    } else if (reflection.HasField(message, f)) {
      const Message& sub = reflection.GetMessage(message, f);
      if (Walk(sub, *f->message_type(), *sub.GetReflection())) return true;
    }
  }
  return false;
}

}  // namespace

bool MayHoldMistypedFields(const Message& message) {
  return Walk(message, *message.GetDescriptor(), *message.GetReflection());
}

}  // namespace vorn::portune::grpcserver
