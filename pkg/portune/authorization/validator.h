// Who the caller is and whether it may call a route: the caller's roles and
// workspaces from the workspace SDK, the route against the API-permission
// table, and the cluster or namespace the route names against the caller's
// workspaces. One validator serves the REST gateway and direct gRPC callers.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "absl/status/statusor.h"
#include "pkg/domainobj/access/compiled_question.h"
#include "pkg/domainobj/authn/token_verifier.h"
#include "pkg/domainobj/keys/access_models.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/domainobj/keys/call_metadata.h"
#include "pkg/domainobj/users/user.h"
#include "pkg/kubeclient/client/backoff.h"
#include "pkg/kubeclient/client/clock.h"
#include "pkg/portune/authorization/api_permission_store.h"
#include "pkg/portune/authorization/workspace_port.h"
#include "pkg/utils/cache/thread_slots.h"
#include "pkg/utils/snapshot/published.h"

namespace vorn::portune::authorization {

// One call as the checks see it.
struct AccessRequest {
  std::string method;                      // the route's HTTP method
  std::vector<std::string> path_segments;  // decoded, split at "/", leading "" included
  std::string authorization;               // the caller's token as sent, trimmed; "" when there is none
  // The answer holds join credentials: kJoinCredentialsPermission is
  // needed besides the route's own.
  bool join_credentials = false;
  // The workspace the call names (its `workspaceId`, above 0): the route's
  // permissions count in that workspace alone where it reaches what the
  // call names. 0 where it names none.
  int64_t workspace_id = 0;
  // What the request reaches, as its method's compiled question reads it.
  domainobj::access::AskedQuestion reach;
  // What the request names in `workspace_id` (NamedBy), read where it names
  // one: whether that workspace reaches it tells which refusal stands.
  domainobj::access::AskedQuestion named;
  // The method only reads (a get, a list, a query).
  bool reads = false;
  // The method names what it acts on by reference too (an edge unit, the
  // items of a batch that names a cluster): `named` is not all the call
  // names.
  bool names_by_reference = false;
  // The call's grants, kept for the call that follows.
  std::shared_ptr<domainobj::keys::AccessModels> grants;
};

// What a validator's answers on a call rest on besides the call itself:
// while it reads the same, each check answers the same call alike.
struct DecisionBasis {
  uint64_t validator = 0;  // no two validators share one
  uint64_t table = 0;      // the permission table's loads
  AnswersVersion answers{};  // the workspace SDK's
  friend bool operator==(const DecisionBasis&, const DecisionBasis&) = default;
};

class IValidator {
 public:
  virtual ~IValidator() = default;
  // The basis for a call with `request`'s token, read before any check and
  // only once the token verifies now; unset where the checks' answers may
  // not be kept (the token does not verify, a source cannot tell).
  virtual std::optional<DecisionBasis> BasisFor(const AccessRequest& request) {
    (void)request;
    return std::nullopt;
  }
  // Also writes "workspaces-ids" into `identity`. Unauthenticated for a token
  // that does not verify; Internal when the SDK cannot tell the caller, a
  // call without a token included. `asking` carries the call's token to the
  // SDK; once the token verified, also the caller it names (user, id,
  // groups), so that no question of this call verifies it again.
  virtual absl::StatusOr<domainobj::users::User> GetUserResource(const AccessRequest& request,
                                                                 domainobj::keys::CallMetadata* identity,
                                                                 domainobj::keys::CallContext& asking) = 0;
  // The reach `request.reach` asks, judged on `asking`'s caller and grants.
  virtual absl::Status VerifyHorizontalAccess(const AccessRequest& request, const domainobj::users::User& user,
                                              const domainobj::keys::CallContext& asking) = 0;
  // The route's permission (and the join-credentials one), in the workspace
  // `request` names or else in any of the caller's. On success `acting`
  // holds the caller's workspaces that grant them all, or stays unset where
  // they count everywhere (an administrator, whom nothing is asked; a
  // global role that grants them; a route that needs none).
  virtual absl::Status VerifyVerticalAccess(const AccessRequest& request, const domainobj::users::User& user,
                                            const domainobj::keys::CallContext& asking,
                                            std::optional<std::vector<int64_t>>* acting) = 0;
  // What a workspace-scoped call asks once decoded and validated, judged on
  // the call's own caller and grants.
  virtual absl::Status VerifyReach(const domainobj::access::AskedQuestion& asked,
                                   const domainobj::keys::CallContext& call) = 0;
  // False until the permission table has loaded once.
  virtual bool Ready() const = 0;
  // Blocks until Ready(); false if `stop` came first.
  virtual bool WaitUntilReady(std::stop_token stop) const = 0;
};

inline constexpr std::chrono::minutes kAPIPermissionsSyncIntervalTime{10};
inline constexpr std::string_view kJoinCredentialsPermission = "vorn.edgenode.create";

struct ValidationOptions {
  std::chrono::milliseconds sync_interval = kAPIPermissionsSyncIntervalTime;
  // Until a load succeeds nothing can be judged: the load is tried again
  // after pauses that double from 0.8 s, as the informers' lists are. The
  // cap bounds how long a store that is back waits for the next try,
  // however long it was away.
  kubeclient::BackoffPolicy retry{.initial = std::chrono::milliseconds(800),
                                  .factor = 2,
                                  .cap = std::chrono::seconds(30)};
  // The sync task's pauses and ticks; the real clock when unset.
  std::shared_ptr<kubeclient::Clock> clock;
  // The sync task ends when this stops (the process context).
  std::stop_token stop;
};

class OmbrixValidation final : public IValidator {
 public:
  // Starts the sync task and returns before the first load has finished.
  OmbrixValidation(APIPermissionStore store, std::shared_ptr<WorkspaceSDK> wscli,
                   std::shared_ptr<const domainobj::authn::TokenVerifier> verifier, ValidationOptions options = {});
  ~OmbrixValidation() override;

  absl::StatusOr<domainobj::users::User> GetUserResource(const AccessRequest& request,
                                                         domainobj::keys::CallMetadata* identity,
                                                         domainobj::keys::CallContext& asking) override;
  absl::Status VerifyHorizontalAccess(const AccessRequest& request, const domainobj::users::User& user,
                                      const domainobj::keys::CallContext& asking) override;
  absl::Status VerifyVerticalAccess(const AccessRequest& request, const domainobj::users::User& user,
                                    const domainobj::keys::CallContext& asking,
                                    std::optional<std::vector<int64_t>>* acting) override;
  absl::Status VerifyReach(const domainobj::access::AskedQuestion& asked,
                           const domainobj::keys::CallContext& call) override;
  std::optional<DecisionBasis> BasisFor(const AccessRequest& request) override;
  bool Ready() const override { return loaded_.load(std::memory_order_acquire); }
  // True once the permission table has loaded; false if `timeout` passes first.
  bool WaitUntilReady(std::chrono::milliseconds timeout) const;
  bool WaitUntilReady(std::stop_token stop) const override;

  void StopSyncer();
  // Wakes the sync task as its ticker would.
  void Tick();
  // Loads attempted so far, failed ones included.
  uint64_t Attempts() const { return attempts_.load(); }
  std::shared_ptr<const APIPermissions> Table() const { return api_perms_.Load(); }

 private:
  void Sync(std::stop_token stop);
  void Load();
  // The caller's workspaces that grant `perm`; unset when its global role
  // grants it everywhere. PermissionDenied when none grants it. Where
  // `request` names a workspace: that one alone when it grants `perm`;
  // PermissionDenied too when it does not but reaches what the call names;
  // for a call naming nothing there, in a workspace that holds nothing,
  // that one alone for a read and PermissionDenied for a write; otherwise
  // the others, none of which acts in the named one, whose own reach check
  // then refuses the call.
  absl::StatusOr<std::optional<std::vector<int64_t>>> PermissionHolders(const std::string& perm,
                                                                        const domainobj::users::User& user,
                                                                        const domainobj::keys::CallContext& asking,
                                                                        const AccessRequest& request);
  // The call names no cluster or namespace, by reference neither.
  static bool NamesNothing(const AccessRequest& request);
  // The named workspace reaches what `request` names in it: the cluster and
  // namespaces it names, or anything at all for a call naming neither.
  absl::StatusOr<bool> NamedWorkspaceReaches(const AccessRequest& request, const domainobj::users::User& user,
                                             const domainobj::keys::CallContext& asking);
  // Who a verified token names, as its claims say.
  std::shared_ptr<const domainobj::keys::Caller> NamedBy(const std::string& authorization) const;

  // A client's calls carry the same token, and what it names depends on its
  // text alone: each thread keeps the callers it read last, matched on the
  // whole text, and hands the same one down every call.
  struct CallerRead {
    std::string authorization;
    std::shared_ptr<const domainobj::keys::Caller> caller;
  };
  ::vorn::utils::cache::ThreadSlots<CallerRead, 8> callers_read_;

  const uint64_t id_;
  APIPermissionStore store_;
  std::shared_ptr<WorkspaceSDK> wscli_;
  std::shared_ptr<const domainobj::authn::TokenVerifier> verifier_;
  ValidationOptions options_;
  // Read on every call: its readers take no lock shared by all threads.
  ::vorn::utils::snapshot::Published<APIPermissions> api_perms_;
  std::atomic<bool> loaded_ = false;
  mutable std::mutex loaded_mu_;
  mutable std::condition_variable_any loaded_cv_;
  std::atomic<uint64_t> attempts_ = 0;
  std::shared_ptr<kubeclient::Clock> clock_;
  std::mutex tick_mu_;
  bool ticked_ = false;
  std::stop_source wake_;  // ends the sync task's pause under way
  std::jthread syncer_;  // last: stops and joins first
};

}  // namespace vorn::portune::authorization
