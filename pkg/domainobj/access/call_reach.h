// The rest of a call's own question, which its service asks once it has
// read what the request names only by reference (an edge unit's cluster, a
// stored cloud shell's, each batch item, the filter of a list across a
// cluster). The workspace and the operation are those the authorization
// step compiled for the method and kept on the call's identity; the
// service supplies only the names it read.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "google/protobuf/message.h"
#include "pkg/domainobj/access/compiled_question.h"
#include "pkg/domainobj/access/reach.h"

namespace vorn::domainobj::access {

// What the step keeps of a method's question for its service.
keys::CallReach CallReachOf(const CompiledQuestion& compiled, const google::protobuf::Message& request);

// Each question of `asked` in turn, the first refusal ending it.
absl::Status CheckAsked(const keys::CallContext& ctx, ResourceSource& source, const AskedQuestion& asked);

// The workspace the call is judged in; 0 (any of the caller's) without a
// step.
int64_t CallWorkspace(const keys::CallContext& ctx);

// The caller reaches `cluster`, and `namespace_name` of it when not empty,
// as the call's operation (without a step: as a cluster-scoped write); a
// namespaced operation without a namespace needs the cluster held whole or
// shared.
absl::Status CheckCallReach(const keys::CallContext& ctx, ResourceSource& source, std::string_view cluster,
                            std::string_view namespace_name = {});

// CheckCallReach for a call that acts in a cluster (a cloud shell): one
// that names no cluster is refused with the cluster text for the empty
// name, an administrator or platform role aside.
absl::Status CheckCallReachInCluster(const keys::CallContext& ctx, ResourceSource& source, std::string_view cluster,
                                     std::string_view namespace_name = {});

// The call turned out, once read, to address an object of a cluster-scoped
// kind (a custom resource whose definition says so): the caller reaches
// `cluster` as the cluster-scoped form of the call's operation, a write
// needing the cluster held whole or shared.
absl::Status CheckCallReachOfClusterScopedKind(const keys::CallContext& ctx, ResourceSource& source,
                                               std::string_view cluster);

// The caller's grants in the call's workspace.
absl::StatusOr<std::shared_ptr<const Grants>> CallGrants(const keys::CallContext& ctx, ResourceSource& source);

// A list in `list_namespace` shows all it gets, the step having checked
// that namespace; one across the cluster (no namespace) the filter of the
// caller's grants, once the cluster is found held.
absl::StatusOr<ListFilter> CallListFilter(const keys::CallContext& ctx, ResourceSource& source,
                                          std::string_view cluster, std::string_view list_namespace = {});

}  // namespace vorn::domainobj::access
