// What each RPC method of the API does to whom: the kind of operation and
// where its request carries the names the access engine checks. A method's
// .proto declares it in the method option (vorn.io.api.validate.access)
// where its messages and its name do not already say it; the rest comes
// from the request's field names ("workspaceId" in the workspace-scoped
// versions, "cluster", "namespace") and the method's name. The
// authorization step, the tests' access matrix and the documents read it
// here. A method's REST bindings share its request, so one class serves
// them all.
#pragma once

#include <string_view>
#include <vector>

#include "google/protobuf/descriptor.h"
#include "pkg/domainobj/access/compiled_question.h"

namespace vorn::portune::authorization::methodclass {

using domainobj::access::Operation;

// The method's reach (its paths: "workspaceId", "cluster", "spec.clusterRef",
// "namespace", ...), its names, and what a batch's items name.
struct MethodClass : domainobj::access::MethodReach {
  std::string_view method;  // "/<package>.<Service>/<Method>"
  std::string_view name;    // the method's own name, "CreateDeployment"
  // The items of `items` each carry `item_namespace` (and `item_cluster`
  // where an item names its own cluster).
  std::string_view item_cluster;
  std::string_view item_namespace;
};

// The class of any method, of the API or not; `method` is left empty.
MethodClass ClassOf(const google::protobuf::MethodDescriptor& method);

// Every method of every service of the service table, in table order.
const std::vector<MethodClass>& MethodClasses();
// The class of a method of the table; null for any other.
const MethodClass* ClassOf(std::string_view full_method);

}  // namespace vorn::portune::authorization::methodclass
