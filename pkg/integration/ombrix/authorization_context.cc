/*
 * Derives the new context through SetMetadatas with a one-entry list, leaving the caller's own
 * context and its metadata as they were.
 */
#include "pkg/integration/ombrix/authorization_context.h"

#include "pkg/domainobj/keys/metadata_readers.h"

namespace vorn::integration::ombrix {

domainobj::keys::CallContext ContextWithAuthorization(const domainobj::keys::CallContext& ctx, const std::string& token) {
  return domainobj::keys::SetMetadatas(ctx, {{std::string(domainobj::keys::kAuthorization), token}});
}

}  // namespace vorn::integration::ombrix
