// A call as a front door hands it on: its token in the metadata, the
// caller resolved once, typed, and the identity keys written from it.
#pragma once

#include <memory>
#include <string>

#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_split.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/domainobj/keys/call_metadata.h"
#include "pkg/domainobj/keys/caller.h"
#include "pkg/domainobj/keys/metadata_readers.h"

namespace vorn::domainobj::keys::testing {

// `workspace_ids` as the identity key writes them: "1,2".
inline CallContext ResolvedCall(const std::string& authorization, const std::string& workspace_ids,
                                bool platform_role = false, bool admin = false) {
  CallContext ctx;
  Caller caller{.authorization = authorization, .admin = admin, .platform_role = platform_role};
  for (absl::string_view id : absl::StrSplit(workspace_ids, ',', absl::SkipEmpty())) {
    int64_t value = 0;
    if (absl::SimpleAtoi(id, &value)) caller.workspace_ids.push_back(value);
  }
  if (!authorization.empty()) ctx.metadata.Add(kAuthorization, authorization);
  ctx.metadata.Set(kIsAdmin, admin ? "true" : "false");
  ctx.metadata.Set(kIsPlatformRole, caller.platform_role ? "true" : "false");
  ctx.metadata.Set(kWorkspacesIDs, workspace_ids);
  ctx.identity = std::make_shared<const CallIdentity>(std::make_shared<const Caller>(std::move(caller)));
  return ctx;
}

}  // namespace vorn::domainobj::keys::testing

namespace vorn::domainobj::keys::testing {

// What a door would have resolved from the identity keys a test wrote into
// the call's metadata.
inline void ResolveFromIdentityKeys(CallContext& ctx) {
  ctx.identity = std::make_shared<const CallIdentity>(std::make_shared<const Caller>(Caller{
      .authorization = std::string(absl::StripAsciiWhitespace(GetAuthorizationToken(ctx))),
      .admin = GetIsAdmin(ctx),
      .platform_role = GetIsPlatformRole(ctx),
      .workspace_ids = GetWorkspaceIDs(ctx),
  }));
}

}  // namespace vorn::domainobj::keys::testing

namespace vorn::domainobj::keys::testing {

// The call as an authorization step would have left it, asking `reach` of
// the call's caller (none when it has none yet), with grants of its own.
inline void SetReach(CallContext& ctx, std::optional<CallReach> reach) {
  ctx.identity = std::make_shared<const CallIdentity>(ctx.identity ? ctx.identity->caller : nullptr, reach);
}

// The call as a door would have left it, made by `caller`.
inline void SetCaller(CallContext& ctx, std::shared_ptr<const Caller> caller) {
  ctx.identity = std::make_shared<const CallIdentity>(std::move(caller), ctx.identity ? ctx.identity->reach : std::nullopt);
}

}  // namespace vorn::domainobj::keys::testing
