// A method's HTTP bindings as its authorization asks the permission table
// on them: the verb, the template's literal segments and where each path
// variable of the request goes, compiled once when the method registers.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/message.h"

namespace vorn::domainobj::access {

struct AccessBinding {
  struct Variable {
    std::vector<const google::protobuf::FieldDescriptor*> fields;
    size_t begin = 0;  // first segment it covers
    size_t end = 0;    // one past its last
    bool deep = false;  // the rest of the path
  };
  std::string http_method;
  std::vector<std::string> segments;  // literal segments; "" where a variable stands
  std::string verb;
  std::vector<Variable> variables;
};

// The rule itself first, then its additional bindings; InvalidArgument for
// a template that does not compile or names a field the request lacks.
absl::StatusOr<std::vector<AccessBinding>> AccessBindingsOf(const google::protobuf::MethodDescriptor& method);

// The path a call by `binding` names, split at "/" with the leading "",
// its variables filled from `request` as the gateway would have read them.
std::vector<std::string> PathOf(const AccessBinding& binding, const google::protobuf::Message& request);

}  // namespace vorn::domainobj::access
