// A call of this server in the form the SDKs take it. Every call to either
// SDK passes through here.
#pragma once

#include "ombrix.io/api/utils/context.h"
#include "pkg/domainobj/keys/call_context.h"

namespace vorn::integration::ombrix {

// The call's metadata, deadline and cancellation, and the caller its door
// read when the door verified the very token the metadata names.
::ombrix::api::utils::Context SDKContext(const domainobj::keys::CallContext& ctx);

}  // namespace vorn::integration::ombrix
