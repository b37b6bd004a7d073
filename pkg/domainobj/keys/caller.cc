#include "pkg/domainobj/keys/caller.h"

#include "absl/strings/ascii.h"
#include "pkg/domainobj/keys/metadata_readers.h"

namespace vorn::domainobj::keys {

Caller CallerOf(const CallContext& ctx) {
  if (ctx.identity && ctx.identity->caller) return *ctx.identity->caller;
  // Identity keys are the wire form of the door's caller, never its source:
  // a context no door resolved names nobody who holds anything.
  return Caller{.authorization = std::string(absl::StripAsciiWhitespace(GetAuthorizationToken(ctx)))};
}

const Caller* VerifiedCallerOf(const CallContext& ctx) {
  const Caller* door = ctx.identity ? ctx.identity->caller.get() : nullptr;
  if (door == nullptr || !door->verified) return nullptr;
  const std::string* token = ctx.metadata.First(kAuthorization);
  if (token == nullptr || absl::StripAsciiWhitespace(*token) != door->authorization) return nullptr;
  return door;
}

}  // namespace vorn::domainobj::keys
