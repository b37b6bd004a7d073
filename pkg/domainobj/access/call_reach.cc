/*
 * Carries a call's workspace and operation from the authorization step to its service and turns
 * them into access questions. CallReachOf packs the two; the later functions read them back from
 * the call's identity, add the names the service supplies and hand the result to CheckReach,
 * CheckList or GrantsOf. CheckAsked stands apart, working from a complete AskedQuestion and not
 * from the identity.
 */
#include "pkg/domainobj/access/call_reach.h"

namespace vorn::domainobj::access {

keys::CallReach CallReachOf(const CompiledQuestion& compiled, const google::protobuf::Message& request) {
  return {.workspace_id = WorkspaceAsked(compiled, request), .op = compiled.op};
}

// Loads the grants once for all questions, which works because Questions() gives each the same
// workspace. One cluster with namespaces a and b plus one place makes three questions.
absl::Status CheckAsked(const keys::CallContext& ctx, ResourceSource& source, const AskedQuestion& asked) {
  // The questions view the strings of `asked`, which must stay alive until DecideEach returns.
  const std::vector<Question> questions = asked.Questions();
  // Empty when `asks` is false: the call passes here without its grants being loaded.
  if (questions.empty()) return absl::OkStatus();
  auto grants = GrantsOf(ctx, source, asked.workspace_id);
  if (!grants.ok()) return grants.status();
  return DecideEach(**grants, questions);
}

namespace {

// What the step asked of the call's reach; null where no step asked.
const keys::CallReach* StepReach(const keys::CallContext& ctx) {
  // Points into the identity held by `ctx`, so it must not be kept beyond it.
  return ctx.identity && ctx.identity->reach ? &*ctx.identity->reach : nullptr;
}

}  // namespace

// A zero does not prove that no step ran: WorkspaceAsked also gives 0 for a request whose
// workspace is absent or not a number.
int64_t CallWorkspace(const keys::CallContext& ctx) {
  const keys::CallReach* reach = StepReach(ctx);
  return reach != nullptr ? reach->workspace_id : 0;
}

namespace {

Question CallQuestion(const keys::CallContext& ctx, std::string_view cluster, std::string_view namespace_name) {
  const keys::CallReach* asked = StepReach(ctx);
  const keys::CallReach reach = asked != nullptr ? *asked : keys::CallReach{};
  Operation op = reach.op;
  // A namespaced object named without a namespace is addressed across the
  // cluster: that needs the cluster held whole or shared.
  if (namespace_name.empty() && (op == Operation::kReadNamespaced || op == Operation::kWriteNamespaced)) {
    // Even a read becomes a cluster-scoped write here, while kListClusterWide and the
    // cluster-scoped operations pass unchanged.
    op = Operation::kWriteClusterScoped;
  }
  return {.workspace_id = reach.workspace_id, .cluster = cluster, .namespace_name = namespace_name, .op = op};
}

}  // namespace

absl::Status CheckCallReach(const keys::CallContext& ctx, ResourceSource& source, std::string_view cluster,
                            std::string_view namespace_name) {
  return CheckReach(ctx, source, CallQuestion(ctx, cluster, namespace_name));
}

absl::Status CheckCallReachInCluster(const keys::CallContext& ctx, ResourceSource& source, std::string_view cluster,
                                     std::string_view namespace_name) {
  Question q = CallQuestion(ctx, cluster, namespace_name);
  q.acts_in_cluster = true;
  return CheckReach(ctx, source, q);
}

absl::Status CheckCallReachOfClusterScopedKind(const keys::CallContext& ctx, ResourceSource& source,
                                               std::string_view cluster) {
  const keys::CallReach* asked = StepReach(ctx);
  const keys::CallReach reach = asked != nullptr ? *asked : keys::CallReach{};
  // kReadNamespaced becomes kReadClusterScoped; whatever is not one of these two reads,
  // kListClusterWide included, is asked as a write.
  const bool reads = reach.op == Operation::kReadNamespaced || reach.op == Operation::kReadClusterScoped;
  return CheckReach(ctx, source,
                    {.workspace_id = reach.workspace_id,
                     .cluster = cluster,
                     .op = reads ? Operation::kReadClusterScoped : Operation::kWriteClusterScoped});
}

absl::StatusOr<std::shared_ptr<const Grants>> CallGrants(const keys::CallContext& ctx, ResourceSource& source) {
  return GrantsOf(ctx, source, CallWorkspace(ctx));
}

// With a step present, `list_namespace` is not checked again, so it must be the namespace the step
// read from the request.
absl::StatusOr<ListFilter> CallListFilter(const keys::CallContext& ctx, ResourceSource& source,
                                          std::string_view cluster, std::string_view list_namespace) {
  const int64_t workspace_id = CallWorkspace(ctx);
  // The one branch that can narrow the list; past it the result is either everything or an error.
  if (list_namespace.empty()) return CheckList(ctx, source, workspace_id, cluster);
  if (StepReach(ctx) == nullptr) {
    // No step asked: the namespace is asked here.
    const Question q{.workspace_id = workspace_id,
                     .cluster = cluster,
                     .namespace_name = list_namespace,
                     .op = Operation::kReadNamespaced};
    if (absl::Status st = CheckReach(ctx, source, q); !st.ok()) return st;
  }
  return ListFilter::All();
}

}  // namespace vorn::domainobj::access
