// The readers of the call-metadata contract. Values a reader cannot use fall
// back to the empty text, false or an empty list; nothing here fails.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pkg/domainobj/keys/call_context.h"

namespace vorn::domainobj::keys {

// A copy of `ctx` whose metadata is exactly `pairs` (keys lower-cased); the
// metadata `ctx` had is not visible through the copy.
CallContext SetMetadatas(const CallContext& ctx, const std::vector<std::pair<std::string, std::string>>& pairs);

// The first "authorization" value, unchanged ("Bearer " stays).
std::string GetAuthorizationToken(const CallContext& ctx);
std::string GetAPIPath(const CallContext& ctx);
bool GetIsAdmin(const CallContext& ctx);
bool GetIsPlatformRole(const CallContext& ctx);
// The ids of "workspaces-ids" in their order; items that are not decimal
// integers are skipped with a warning.
std::vector<int64_t> GetWorkspaceIDs(const CallContext& ctx);

}  // namespace vorn::domainobj::keys
