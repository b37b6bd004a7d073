/*
 * Keeps a thread's recent authorization decisions and finds them again for an equal request.
 * HashOf picks the slot, then Answers compares the stored copy field by field, because different
 * requests can share a hash. KeepDecision copies the request and basis beside the decision, so the
 * comparison needs nothing from the earlier call.
 */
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
  bool reads = false;
  bool names_by_reference = false;
  access::AskedQuestion reach;
  access::AskedQuestion named;
  DecisionBasis basis;
};

// Order counts in namespaces and places: {a, b} and {b, a} differ, which costs a miss but never a
// wrong hit.
bool Same(const access::AskedQuestion& a, const access::AskedQuestion& b) {
  return a.asks == b.asks && a.workspace_id == b.workspace_id && a.cluster == b.cluster &&
         a.namespaces == b.namespaces && a.op == b.op && a.places == b.places;
}

// A request field that sways the decision must be compared here and copied in KeepDecision, or one
// call could take another's answer. A GET and a DELETE on the same path differ by method alone.
bool Answers(const Asked& kept, const AccessRequest& request, const DecisionBasis& basis) {
  return kept.basis == basis && kept.authorization == request.authorization && kept.method == request.method &&
         kept.path_segments == request.path_segments && kept.join_credentials == request.join_credentials &&
         kept.named_workspace == request.workspace_id && kept.reads == request.reads &&
         kept.names_by_reference == request.names_by_reference && Same(kept.reach, request.reach) &&
         Same(kept.named, request.named);
}

size_t HashOf(const access::AskedQuestion& q) {
  return absl::HashOf(q.asks, q.workspace_id, q.cluster, q.namespaces, static_cast<int>(q.op), q.places);
}

// The basis is left out of the hash: a call repeated on a new basis hashes as before and is turned
// down by Answers.
size_t HashOf(const AccessRequest& request) {
  return absl::HashOf(request.authorization, request.method, request.path_segments, request.join_credentials,
                      request.workspace_id, request.reads, request.names_by_reference, HashOf(request.reach),
                      HashOf(request.named));
}

struct Slot {
  Asked asked;
  KeptDecision decision;
};

// A few per thread: a client's calls come back to the thread that reads
// its connection, and a token names one caller however many routes it calls.
const ::vorn::utils::cache::ThreadSlots<Slot, 8>& Slots() {
  // Never freed, so no destructor runs at exit while a thread may still be using it.
  static const auto* slots = new ::vorn::utils::cache::ThreadSlots<Slot, 8>();
  return *slots;
}

}  // namespace

const KeptDecision* FindKeptDecision(const AccessRequest& request, const DecisionBasis& basis) {
  const Slot* slot = Slots().Find(HashOf(request));
  // The pointer leads into the slot itself, so a later KeepDecision on this thread may overwrite
  // what it shows.
  return slot != nullptr && Answers(slot->asked, request, basis) ? &slot->decision : nullptr;
}

void KeepDecision(const AccessRequest& request, const DecisionBasis& basis, KeptDecision decision) {
  Slot& slot = Slots().Fill(HashOf(request));
  slot.asked = Asked{.authorization = request.authorization,
                     .method = request.method,
                     .path_segments = request.path_segments,
                     .join_credentials = request.join_credentials,
                     .named_workspace = request.workspace_id,
                     .reads = request.reads,
                     .names_by_reference = request.names_by_reference,
                     .reach = request.reach,
                     .named = request.named,
                     .basis = basis};
  slot.decision = std::move(decision);
}

}  // namespace vorn::portune::authorization
