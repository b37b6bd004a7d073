// A context that names the caller to the workspace SDK by its bearer token.
#pragma once

#include <string>

#include "pkg/domainobj/keys/call_context.h"

namespace vorn::integration::ombrix {

// A copy of `ctx` whose metadata are exactly "authorization" = token (as the
// caller sent it, "Bearer <token>"); its deadline and other values stay.
domainobj::keys::CallContext ContextWithAuthorization(const domainobj::keys::CallContext& ctx, const std::string& token);

}  // namespace vorn::integration::ombrix
