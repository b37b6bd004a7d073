/*
 * Copies a call into the SDKs' context type: metadata entry by entry in their order, so repeated
 * keys survive, then the deadline, cancellation token and verified caller.
 */
#include "pkg/integration/ombrix/sdk_context.h"

#include "pkg/domainobj/keys/caller.h"

namespace vorn::integration::ombrix {

::ombrix::api::utils::Context SDKContext(const domainobj::keys::CallContext& ctx) {
  ::ombrix::api::utils::Context out;
  const auto& entries = ctx.metadata.Entries();
  out.metadata.reserve(entries.size());
  for (const auto& e : entries) out.metadata.push_back({e.key, e.value});
  out.deadline = ctx.deadline;
  out.cancelled = ctx.cancelled;
  // Without a verified caller the field stays null. Otherwise the caller is copied, so the result
  // does not depend on how long ctx lives.
  if (const domainobj::keys::Caller* door = domainobj::keys::VerifiedCallerOf(ctx)) {
    out.caller = std::make_shared<const ::ombrix::api::utils::Caller>(
        ::ombrix::api::utils::Caller{.id = door->id, .username = door->user, .groups = door->groups});
  }
  return out;
}

}  // namespace vorn::integration::ombrix
