#include "pkg/portune/authorization/kept_decisions.h"

#include <utility>
#include <vector>

#include "absl/hash/hash.h"
#include "pkg/utils/cache/thread_slots.h"

namespace vorn::portune::authorization {
namespace {

namespace access = domainobj::access;

// What a decision answers: the call as the checks saw it.
struct Asked {
  std::string authorization;
  std::string method;
  std::vector<std::string> path_segments;
  bool join_credentials = false;
  int64_t named_workspace = 0;
  bool asks = false;
  int64_t workspace_id = 0;
  std::string cluster;
  std::vector<std::string> namespaces;
  access::Operation op = access::Operation::kReadNamespaced;
  DecisionBasis basis;
};

bool Answers(const Asked& kept, const AccessRequest& request, const DecisionBasis& basis) {
  const access::AskedQuestion& reach = request.reach;
  return kept.basis == basis && kept.authorization == request.authorization && kept.method == request.method &&
         kept.path_segments == request.path_segments && kept.join_credentials == request.join_credentials &&
         kept.named_workspace == request.workspace_id && kept.asks == reach.asks &&
         kept.workspace_id == reach.workspace_id && kept.cluster == reach.cluster && kept.namespaces == reach.namespaces &&
         kept.op == reach.op;
}

size_t HashOf(const AccessRequest& request) {
  const access::AskedQuestion& reach = request.reach;
  return absl::HashOf(request.authorization, request.method, request.path_segments, request.join_credentials,
                      request.workspace_id, reach.asks, reach.workspace_id, reach.cluster, reach.namespaces,
                      static_cast<int>(reach.op));
}

struct Slot {
  Asked asked;
  KeptDecision decision;
};

// A few per thread: a client's calls come back to the thread that reads
// its connection, and a token names one caller however many routes it calls.
const ::vorn::utils::cache::ThreadSlots<Slot, 8>& Slots() {
  static const auto* slots = new ::vorn::utils::cache::ThreadSlots<Slot, 8>();
  return *slots;
}

}  // namespace

const KeptDecision* FindKeptDecision(const AccessRequest& request, const DecisionBasis& basis) {
  const Slot* slot = Slots().Find(HashOf(request));
  return slot != nullptr && Answers(slot->asked, request, basis) ? &slot->decision : nullptr;
}

void KeepDecision(const AccessRequest& request, const DecisionBasis& basis, KeptDecision decision) {
  Slot& slot = Slots().Fill(HashOf(request));
  const access::AskedQuestion& reach = request.reach;
  slot.asked = Asked{.authorization = request.authorization,
                     .method = request.method,
                     .path_segments = request.path_segments,
                     .join_credentials = request.join_credentials,
                     .named_workspace = request.workspace_id,
                     .asks = reach.asks,
                     .workspace_id = reach.workspace_id,
                     .cluster = reach.cluster,
                     .namespaces = reach.namespaces,
                     .op = reach.op,
                     .basis = basis};
  slot.decision = std::move(decision);
}

}  // namespace vorn::portune::authorization
