#include "pkg/portune/authorization/validator.h"

#include <algorithm>

#include "pkg/portune/authorization/caller_reach.h"

#include "absl/hash/hash.h"
#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_join.h"
#include "glog/logging.h"
#include "ombrix.io/api/utils/sdk_error.h"
#include "ombrix.io/api/utils/token.h"
#include "pkg/domainobj/access/call_reach.h"
#include "pkg/domainobj/access/permission_decision.h"
#include "pkg/domainobj/keys/caller.h"

namespace vorn::portune::authorization {
namespace {

namespace keys = domainobj::keys;
using domainobj::users::User;

std::string Cause(const absl::Status& st) { return std::string(st.message()); }

}  // namespace

// `verified` only when the claims all read, or the SDK is left to verify and
// refuse as it would.
std::shared_ptr<const keys::Caller> OmbrixValidation::NamedBy(const std::string& authorization) const {
  const size_t hash = absl::HashOf(authorization);
  if (const CallerRead* kept = callers_read_.Find(hash); kept && kept->authorization == authorization) {
    return kept->caller;
  }
  const std::vector<std::string> token = {authorization};
  ombrix::api::utils::ExtractResult claims = ombrix::api::utils::ExtractInfoFromCtx(&token);
  CallerRead& kept = callers_read_.Fill(hash);
  kept.authorization = authorization;
  kept.caller = std::make_shared<const keys::Caller>(keys::Caller{
      .authorization = authorization,
      .user = std::move(claims.info.username),
      .groups = claims.info.groups.value_or(std::vector<std::string>{}),
      .verified = claims.error.ok(),
      .id = std::move(claims.info.id),
  });
  return kept.caller;
}

OmbrixValidation::OmbrixValidation(APIPermissionStore store, std::shared_ptr<WorkspaceSDK> wscli,
                                   std::shared_ptr<const domainobj::authn::TokenVerifier> verifier, ValidationOptions options)
    : id_(::vorn::utils::snapshot::NextHolderId()),
      store_(std::move(store)),
      wscli_(std::move(wscli)),
      verifier_(std::move(verifier)),
      options_(std::move(options)),
      api_perms_(std::make_shared<const APIPermissions>()),
      clock_(options_.clock ? options_.clock : kubeclient::RealClock()) {
  syncer_ = std::jthread([this](std::stop_token stop) { Sync(stop); });
}

OmbrixValidation::~OmbrixValidation() { StopSyncer(); }

void OmbrixValidation::StopSyncer() {
  syncer_.request_stop();
  if (syncer_.joinable() && syncer_.get_id() != std::this_thread::get_id()) syncer_.join();
}

void OmbrixValidation::Tick() {
  std::lock_guard lock(tick_mu_);
  ticked_ = true;
  wake_.request_stop();
}

bool OmbrixValidation::WaitUntilReady(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(loaded_mu_);
  return loaded_cv_.wait_for(lock, timeout, [this] { return Ready(); });
}

bool OmbrixValidation::WaitUntilReady(std::stop_token stop) const {
  std::unique_lock lock(loaded_mu_);
  return loaded_cv_.wait(lock, stop, [this] { return Ready(); });
}

void OmbrixValidation::Load() {
  auto table = store_.GetAPIPermissions();
  if (table.ok()) {
    api_perms_.Store(std::make_shared<const APIPermissions>(std::move(*table)));
    loaded_.store(true, std::memory_order_release);
    // Taken once so that a waiter between its check and its wait still hears.
    { std::lock_guard lock(loaded_mu_); }
    loaded_cv_.notify_all();
  } else {
    LOG(WARNING) << table.status().message() << "failed to get api permissions";
  }
  attempts_.fetch_add(1);
}

void OmbrixValidation::Sync(std::stop_token stop) {
  Load();
  kubeclient::Backoff retry(options_.retry, clock_);
  while (true) {
    // Once a table is in force, a failed reload keeps it until the next tick.
    const kubeclient::Clock::Duration pause =
        Ready() ? kubeclient::Clock::Duration(options_.sync_interval) : retry.Next();
    std::stop_source wake;
    {
      std::lock_guard lock(tick_mu_);
      wake_ = wake;
      if (ticked_) wake.request_stop();
    }
    {
      // Either token ends the task: ours (StopSyncer) or the process's.
      std::stop_callback on_stop(stop, [&wake] { wake.request_stop(); });
      std::stop_callback on_process_stop(options_.stop, [&wake] { wake.request_stop(); });
      clock_->SleepFor(pause, wake.get_token());
    }
    if (stop.stop_requested() || options_.stop.stop_requested()) return;
    {
      std::lock_guard lock(tick_mu_);
      ticked_ = false;
    }
    Load();
  }
}

std::optional<DecisionBasis> OmbrixValidation::BasisFor(const AccessRequest& request) {
  if (request.authorization.empty() || !verifier_ || !wscli_) return std::nullopt;
  // Read before the checks read what they stand for.
  DecisionBasis basis{.validator = id_, .table = api_perms_.Generation()};
  const std::optional<AnswersVersion> answers = wscli_->CurrentAnswersVersion();
  if (!answers) return std::nullopt;
  basis.answers = *answers;
  // Its times are checked on every call, kept answers or not.
  if (!verifier_->Verify(request.authorization).ok()) return std::nullopt;
  return basis;
}

absl::StatusOr<User> OmbrixValidation::GetUserResource(const AccessRequest& request, keys::CallMetadata* identity,
                                                      keys::CallContext& asking) {
  // A call without a token names nobody: the SDK's token reader refuses the
  // empty text, and there is nothing to verify.
  if (request.authorization.empty()) {
    return absl::InternalError("falied to list current user global roles: " + ombrix::api::utils::BadToken.Error());
  }
  // A token is verified before anything is read from it.
  if (!verifier_) return absl::UnauthenticatedError("invalid token: no verification keys are configured");
  if (absl::Status st = verifier_->Verify(request.authorization); !st.ok()) {
    if (st.code() == absl::StatusCode::kUnauthenticated) return st;
    return absl::UnauthenticatedError("invalid token: " + Cause(st));
  }
  asking.identity = std::make_shared<const keys::CallIdentity>(NamedBy(request.authorization));
  if (!wscli_) return absl::InternalError("falied to list current user global roles: workspace sdk is not started");
  auto roles = wscli_->ListGlobalRolesForCurrentUser(asking);
  if (!roles.ok()) return absl::InternalError("falied to list current user global roles: " + Cause(roles.status()));
  VLOG(3) << "user roles: [" << absl::StrJoin(*roles, " ") << "]";
  bool admin = false;
  for (const std::string& r : *roles) admin = admin || absl::EqualsIgnoreCase(r, "Admin");
  const bool platform = !roles->empty();
  VLOG(3) << "user is admin: " << (admin ? "true" : "false") << ", is platform role: " << (platform ? "true" : "false");
  std::vector<int64_t> ids;
  if (!platform) {
    auto ws = wscli_->ListVisibleWorkspaces(asking);
    if (!ws.ok()) return absl::InternalError("failed to list current user visible workspaces: " + Cause(ws.status()));
    for (const Workspace& w : *ws) ids.push_back(w.id);
  }
  identity->Set(keys::kWorkspacesIDs, JoinWorkspacesIDs(ids));
  return User(admin, platform, std::move(ids));
}

absl::Status OmbrixValidation::VerifyHorizontalAccess(const AccessRequest& request, const User& user,
                                                      const keys::CallContext& asking) {
  (void)user;  // the engine lets a global role through
  return VerifyReach(request.reach, asking);
}

absl::Status OmbrixValidation::VerifyReach(const domainobj::access::AskedQuestion& asked, const keys::CallContext& call) {
  GatewayResourceSource source(*wscli_);
  return domainobj::access::CheckAsked(call, source, asked);
}

namespace {

// The workspaces of both lists, in the order of the first.
std::vector<int64_t> Common(const std::vector<int64_t>& a, const std::vector<int64_t>& b) {
  std::vector<int64_t> out;
  for (int64_t id : a) {
    if (std::find(b.begin(), b.end(), id) != b.end()) out.push_back(id);
  }
  return out;
}

}  // namespace

absl::Status OmbrixValidation::VerifyVerticalAccess(const AccessRequest& request, const User& user,
                                                    const keys::CallContext& asking,
                                                    std::optional<std::vector<int64_t>>* acting) {
  if (!Ready()) return absl::UnavailableError("the api permissions are not loaded yet");
  acting->reset();
  const keys::Caller* caller = asking.identity ? asking.identity->caller.get() : nullptr;
  if (caller != nullptr && domainobj::access::HoldsEveryPermission(*caller)) return absl::OkStatus();
  const std::shared_ptr<const APIPermissions> table = api_perms_.Load();
  const std::optional<std::string> perm = table->Match(request.path_segments, request.method);
  if (!perm) {
    VLOG(3) << "[" << request.method << "] - " << absl::StrJoin(request.path_segments, "/")
            << " not match api permission";
  } else {
    auto holders = PermissionHolders(*perm, user, asking, request);
    if (!holders.ok()) return holders.status();
    *acting = std::move(*holders);
  }
  // Join credentials let their holder add machines to the cluster.
  if (request.join_credentials && !user.IsPlatformRole()) {
    auto holders = PermissionHolders(std::string(kJoinCredentialsPermission), user, asking, request);
    if (!holders.ok()) return holders.status();
    if (!*acting) {
      *acting = std::move(*holders);
    } else if (*holders) {
      *acting = Common(**acting, **holders);
    }
  }
  return absl::OkStatus();
}

absl::StatusOr<std::optional<std::vector<int64_t>>> OmbrixValidation::PermissionHolders(
    const std::string& perm, const User& user, const keys::CallContext& asking, const AccessRequest& request) {
  // A caller without a global role (GetUserResource has just listed them)
  // gets nothing from global roles: only its workspaces are asked.
  if (user.IsPlatformRole()) {
    auto global = wscli_->VerifyGlobalRolePermission(asking, perm);
    if (!global.ok()) {
      return absl::PermissionDeniedError("failed to verify global role permission: " + Cause(global.status()));
    }
    if (*global) return std::optional<std::vector<int64_t>>();
  }
  // Each workspace is asked: the permission counts only where it is held.
  const int64_t named = request.workspace_id;
  std::vector<int64_t> holders;
  bool named_grants = false;
  for (int64_t id : user.GetWorkspaceIDs()) {
    auto granted = wscli_->VerifyWorkspacePermission(asking, id, perm);
    if (!granted.ok()) return absl::PermissionDeniedError("failed to verify workcpace permission: " + Cause(granted.status()));
    if (!*granted) continue;
    holders.push_back(id);
    named_grants = named_grants || id == named;
  }
  const absl::Status lacking = absl::PermissionDeniedError("the current user has no " + perm + " permission");
  if (holders.empty()) return lacking;
  if (named <= 0) return std::optional<std::vector<int64_t>>(std::move(holders));
  // A call that names a workspace acts in that one alone.
  if (named_grants) return std::optional<std::vector<int64_t>>(std::vector<int64_t>{named});
  // Where the named workspace reaches what the call names, another
  // workspace's role would act there: refused as lacking. Where it does
  // not, nothing acts there either way, and its reach check answers.
  auto reaches = NamedWorkspaceReaches(request, user, asking);
  if (!reaches.ok()) return reaches.status();
  if (*reaches) return lacking;
  // A call naming nothing, in a workspace that holds nothing (or that the
  // caller cannot see): that workspace's record lets it through. A read
  // answers what the record gives, as where its roles grant the read; a
  // write there would act on another workspace's role.
  if (NamesNothing(request)) {
    if (!request.reads) return lacking;
    return std::optional<std::vector<int64_t>>(std::vector<int64_t>{named});
  }
  return std::optional<std::vector<int64_t>>(std::move(holders));
}

bool OmbrixValidation::NamesNothing(const AccessRequest& request) {
  return !request.names_by_reference && request.named.cluster.empty() && request.named.namespaces.empty();
}

absl::StatusOr<bool> OmbrixValidation::NamedWorkspaceReaches(const AccessRequest& request, const User& user,
                                                             const keys::CallContext& asking) {
  const int64_t named = request.workspace_id;
  const std::vector<int64_t>& visible = user.GetWorkspaceIDs();
  if (std::find(visible.begin(), visible.end(), named) == visible.end()) return false;
  GatewayResourceSource source(*wscli_);
  auto grants = domainobj::access::GrantsOf(asking, source, named);
  if (!grants.ok()) return grants.status();
  const domainobj::access::AskedQuestion& names = request.named;
  if (names.cluster.empty() && names.namespaces.empty()) {
    auto held = (*grants)->Workspaces().find(named);
    return held != (*grants)->Workspaces().end() && !held->second.empty();
  }
  for (domainobj::access::Question q : names.Questions()) {
    q.workspace_id = named;
    if (!domainobj::access::Decide(**grants, q).ok()) return false;
  }
  return true;
}

}  // namespace vorn::portune::authorization
