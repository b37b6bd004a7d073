/*
 * Turns a method's HTTP path templates into segment lists with numbered slots, then fills those
 * slots from a request to rebuild the path it stands for. AccessBindingsOf does the descriptor
 * work up front and fails as a whole if one rule fails; PathOf has no error path and uses the
 * resolved fields through reflection. The bindings keep raw field descriptor pointers, so the
 * descriptors must outlive them and the request must be of the method's own input type.
 */
#include "pkg/domainobj/access/access_binding.h"

#include "absl/strings/str_split.h"
#include "pkg/utils/httprule/path_template.h"
#include "pkg/utils/httprule/rule_bindings.h"

namespace vorn::domainobj::access {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// Needs a non-empty path. An unset message on the way reads as its default instance, so an unset
// string gives "" and an unset integer "0".
std::string FieldText(const Message& request, const std::vector<const FieldDescriptor*>& path) {
  const Message* m = &request;
  for (size_t i = 0; i + 1 < path.size(); ++i) m = &m->GetReflection()->GetMessage(*m, path[i]);
  const FieldDescriptor* f = path.back();
  const auto* r = m->GetReflection();
  // Must precede the switch: the singular reflection getters abort on a repeated field.
  if (f->is_repeated()) return "";
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING: return r->GetString(*m, f);
    case FieldDescriptor::CPPTYPE_INT32: return std::to_string(r->GetInt32(*m, f));
    case FieldDescriptor::CPPTYPE_INT64: return std::to_string(r->GetInt64(*m, f));
    case FieldDescriptor::CPPTYPE_UINT32: return std::to_string(r->GetUInt32(*m, f));
    case FieldDescriptor::CPPTYPE_UINT64: return std::to_string(r->GetUInt64(*m, f));
    case FieldDescriptor::CPPTYPE_BOOL: return r->GetBool(*m, f) ? "true" : "false";
    case FieldDescriptor::CPPTYPE_ENUM: return r->GetEnum(*m, f)->name();
    default: return "";
  }
}

}  // namespace

absl::StatusOr<std::vector<AccessBinding>> AccessBindingsOf(const google::protobuf::MethodDescriptor& method) {
  auto rules = utils::httprule::RuleBindingsOf(method);
  if (!rules.ok()) return rules.status();
  std::vector<AccessBinding> out;
  for (const utils::httprule::RuleBinding& rule : *rules) {
    auto tmpl = utils::httprule::ParsePathTemplate(rule.path);
    if (!tmpl.ok()) return tmpl.status();
    AccessBinding b;
    b.http_method = rule.http_method;
    b.verb = tmpl->verb;
    for (const auto& seg : tmpl->segments) {
      b.segments.push_back(seg.kind == utils::httprule::TemplateSegment::Kind::kLiteral ? seg.literal : "");
    }
    for (const auto& var : tmpl->variables) {
      auto fields = utils::httprule::ResolveFieldPath(*method.input_type(), var.field_path);
      if (!fields.ok()) return fields.status();
      b.variables.push_back({std::move(*fields), var.begin, var.end, var.deep});
    }
    out.push_back(std::move(b));
  }
  return out;
}

std::vector<std::string> PathOf(const AccessBinding& binding, const Message& request) {
  std::vector<std::string> path;
  path.reserve(binding.segments.size() + 1);
  // The leading "" shifts each segment by one, hence the begin + 1 below: segments v1, clusters,
  // "" with a variable over 2 to 3 and value 7 fill path[3].
  path.push_back("");
  path.insert(path.end(), binding.segments.begin(), binding.segments.end());
  for (const AccessBinding::Variable& v : binding.variables) {
    const std::string value = FieldText(request, v.fields);
    std::vector<std::string> parts;
    // A variable of exactly one segment keeps its value whole, so "a/b" stays one element and
    // cannot shift its neighbours.
    if (v.end == v.begin + 1 && !v.deep) {
      parts.push_back(value);
    } else {
      for (absl::string_view s : absl::StrSplit(value, '/')) parts.emplace_back(s.data(), s.size());
    }
    const size_t want = v.deep ? parts.size() : v.end - v.begin;
    for (size_t i = 0; i < want && i < parts.size(); ++i) {
      if (v.begin + 1 + i < path.size()) path[v.begin + 1 + i] = parts[i];
    }
  }
  // The verb joins the last element instead of adding one: 7 with verb cancel becomes 7:cancel.
  // The leading "" guarantees that back() exists.
  if (!binding.verb.empty()) path.back() += ":" + binding.verb;
  return path;
}

}  // namespace vorn::domainobj::access
