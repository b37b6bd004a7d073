// An answer its handler already holds in the form its door sends: REST text
// for the REST door, wire bytes for the gRPC door. The door hands the call
// one of these, saying which form it takes; a handler that has its answer in that form (made from the
// very objects it would answer from) puts it here and leaves the response
// message as it is, or as far as the kept form does not cover it. Texts and
// bytes are views: `keep` holds what they point into.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

namespace google::protobuf {
class FieldDescriptor;
}

namespace vorn::domainobj::keys {

enum class AnswerForm {
  kRestText,  // JSON texts of the REST form
  kWireBytes,  // protobuf wire bytes
};

struct KeptAnswer {
  // The form the door sends, which every text or bytes here are in.
  AnswerForm form = AnswerForm::kWireBytes;
  // The response message the door sends: a handler fills this answer only
  // when answering into that very message (a copy of the call's context
  // may reach handlers that answer into messages of their own).
  const void* response = nullptr;
  // The whole answer, when not empty. (An empty message's bytes are empty:
  // the door then sends the response message, which holds nothing either.)
  std::string_view whole;
  // Or the items of the answer's repeated message field `items_field`, each
  // in the door's form (an item's own text or bytes), in order; the response
  // message holds the answer's other fields.
  const google::protobuf::FieldDescriptor* items_field = nullptr;
  std::vector<std::string_view> items;
  std::shared_ptr<const void> keep;
};

// JSON texts of the REST form.
using RestText = KeptAnswer;
// Protobuf wire bytes.
using WireBytes = KeptAnswer;

}  // namespace vorn::domainobj::keys
