// What the authorization step asked of a call's reach, kept on the call for
// what its service learns only by reading: the cluster of an edge unit it
// names, each item of a batch, the filter of a list across a cluster.
#pragma once

#include <cstdint>

namespace vorn::domainobj::keys {

enum class AccessOperation {
  kReadNamespaced,      // a namespaced object, or a list in one namespace
  kWriteNamespaced,     // a namespaced object
  kReadClusterScoped,   // a cluster-scoped object: the cluster held at all
  kWriteClusterScoped,  // a cluster-scoped object or join credentials: held whole or shared
  kListClusterWide,     // a list across the namespaces of a cluster, narrowed by its filter
};

struct CallReach {
  // The workspace the method's request names; 0: any of the caller's.
  int64_t workspace_id = 0;
  // The method's class, as compiled from its messages.
  AccessOperation op = AccessOperation::kWriteClusterScoped;
};

}  // namespace vorn::domainobj::keys
