// What one RPC method does to whom, as data: the kind of operation and
// where its request carries the names the access engine checks. A method's
// REST bindings share its request, so one row serves them all.
#pragma once

#include <string_view>

#include "pkg/domainobj/access/decision.h"

namespace vorn::portune::servicetable {

using domainobj::access::Operation;

struct MethodClass {
  std::string_view name;  // the method's own name, "CreateDeployment"
  Operation op;
  // Field paths of the request (proto names, dotted through messages), ""
  // when the request carries no such name.
  std::string_view workspace;       // "workspaceId"
  std::string_view cluster;         // "cluster", "data.cluster"
  std::string_view namespace_name;  // "namespace", "data.metadata.namespace"
  // The cluster is the member cluster of the edge unit this field names;
  // the service resolves it.
  std::string_view edge_unit;
  // A batch: the repeated field whose items each carry `item_namespace`
  // (and `item_cluster` where the item names its own cluster); each item is
  // checked on its own.
  std::string_view items;
  std::string_view item_cluster;
  std::string_view item_namespace;
  // A call that names no namespace addresses a cluster-scoped object
  // (custom resources, the internal-resource passthrough): a write needs
  // the cluster held whole, a read the cluster held.
  bool cluster_scoped_without_namespace = false;
  // The cluster or namespace the request carries only narrows an answer the
  // service cuts to the caller's grants itself (visible clusters and
  // namespaces, the caller's own permissions): no reach is asked, so the
  // row names none.
  bool filters_by_grants = false;
};

}  // namespace vorn::portune::servicetable
