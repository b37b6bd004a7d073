// The routes of a set of services, read from their `google.api.http` rules
// (each rule and then its additional bindings, methods in declaration order).
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "google/protobuf/descriptor.h"
#include "pkg/portune/grpcgateway/mux/route.h"
#include "pkg/utils/httprule/rule_bindings.h"

namespace vorn::portune::grpcgateway::mux {

// The routes of one service; a method without a rule has none. Fails on a
// template that does not compile or names a field the request lacks.
absl::StatusOr<std::vector<Route>> RoutesOfService(const google::protobuf::ServiceDescriptor& service);

// A field by its proto name, else by its JSON name.
const google::protobuf::FieldDescriptor* FindFieldByNameOrJsonName(const google::protobuf::Descriptor& message,
                                                                   const std::string& name);

using utils::httprule::ResolveFieldPath;

}  // namespace vorn::portune::grpcgateway::mux
