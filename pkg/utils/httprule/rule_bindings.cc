/*
 * Reads a method's HTTP rule into a flat list of bindings, and turns dotted field names into
 * descriptors by walking from message to message. Both stop at the first fault and return its
 * error in place of a partial result.
 */
#include "pkg/utils/httprule/rule_bindings.h"

#include "absl/strings/str_join.h"
#include "google/api/annotations.pb.h"
#include "google/api/http.pb.h"

namespace vorn::utils::httprule {
namespace {

// The strings are copied out of the rule, and `index` is stored as given, so the caller sets the
// numbering.
absl::StatusOr<RuleBinding> BindingOf(const google::protobuf::MethodDescriptor& method, const google::api::HttpRule& rule,
                                      size_t index) {
  RuleBinding b;
  b.index = index;
  b.body = rule.body();
  b.response_body = rule.response_body();
  switch (rule.pattern_case()) {
    case google::api::HttpRule::kGet: b.http_method = "GET"; b.path = rule.get(); break;
    case google::api::HttpRule::kPut: b.http_method = "PUT"; b.path = rule.put(); break;
    case google::api::HttpRule::kPost: b.http_method = "POST"; b.path = rule.post(); break;
    // The accessor has a trailing underscore because delete is a C++ keyword.
    case google::api::HttpRule::kDelete: b.http_method = "DELETE"; b.path = rule.delete_(); break;
    case google::api::HttpRule::kPatch: b.http_method = "PATCH"; b.path = rule.patch(); break;
    case google::api::HttpRule::kCustom:
      b.http_method = rule.custom().kind();
      b.path = rule.custom().path();
      break;
    // The pattern is a oneof, so a rule that sets none of its members ends up here.
    default:
      return absl::InvalidArgumentError("/" + method.service()->full_name() + "/" + method.name() +
                                        ": HTTP rule without a pattern");
  }
  return b;
}

}  // namespace

absl::StatusOr<std::vector<RuleBinding>> RuleBindingsOf(const google::protobuf::MethodDescriptor& method) {
  std::vector<RuleBinding> out;
  // A method without the option is no error; its list is empty.
  if (!method.options().HasExtension(google::api::http)) return out;
  const google::api::HttpRule& rule = method.options().GetExtension(google::api::http);
  auto first = BindingOf(method, rule, 0);
  if (!first.ok()) return first.status();
  out.push_back(std::move(*first));
  for (int i = 0; i < rule.additional_bindings_size(); ++i) {
    // Numbering starts at 1, as 0 is the rule itself. Bindings nested inside an additional one are
    // not read.
    auto extra = BindingOf(method, rule.additional_bindings(i), static_cast<size_t>(i) + 1);
    if (!extra.ok()) return extra.status();
    out.push_back(std::move(*extra));
  }
  return out;
}

// The descriptors returned belong to their pool, which must outlive the path. No names give an
// empty path, not an error.
absl::StatusOr<FieldPath> ResolveFieldPath(const google::protobuf::Descriptor& message,
                                           const std::vector<std::string>& names) {
  FieldPath out;
  const google::protobuf::Descriptor* current = &message;
  for (size_t i = 0; i < names.size(); ++i) {
    if (current == nullptr) return absl::InvalidArgumentError(names[i - 1] + " is not a message");
    const google::protobuf::FieldDescriptor* field = current->FindFieldByName(names[i]);
    if (field == nullptr) {
      return absl::InvalidArgumentError("no field " + absl::StrJoin(names, ".") + " in " + message.full_name());
    }
    // The last name is exempt: for "metadata.name", metadata must be a singular message, while
    // name may be of any type. A map field counts as repeated, so a path cannot lead through one.
    if (i + 1 < names.size() && (field->is_repeated() || field->message_type() == nullptr)) {
      return absl::InvalidArgumentError(names[i] + " is not a singular message");
    }
    out.push_back(field);
    // Null after a field that is not a message, which the check above lets through only as the
    // last one.
    current = field->message_type();
  }
  return out;
}

}  // namespace vorn::utils::httprule
