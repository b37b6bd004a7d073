// An answer its handler already holds as REST text. A door that writes the
// REST form hands the call one of these; a handler that has its answer's
// text (made from the very objects it would answer from) puts it here and
// leaves the response message as it is, or as far as the text does not
// cover it. Texts are views: `keep` holds what they point into.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

namespace google::protobuf {
class FieldDescriptor;
}

namespace vorn::domainobj::keys {

struct RestText {
  // The response message the door writes: a handler fills this text only
  // when answering into that very message (a copy of the call's context
  // may reach handlers that answer into messages of their own).
  const void* response = nullptr;
  // The whole answer, when not empty.
  std::string_view whole;
  // Or the items of the answer's repeated message field `items_field`, in
  // order; the response message holds the answer's other fields.
  const google::protobuf::FieldDescriptor* items_field = nullptr;
  std::vector<std::string_view> items;
  std::shared_ptr<const void> keep;
};

}  // namespace vorn::domainobj::keys
