// JSON merge patch (RFC 7386): making one from two documents and applying one.
#pragma once

#include "pkg/kubeclient/machinery/json.h"

namespace vorn::kubeclient::inline machinery {

// The patch that turns original into modified: changed members, null for
// removed ones, arrays and non-objects replaced whole. Equal documents give {}.
Json CreateMergePatch(const Json& original, const Json& modified);

// Applies the patch to a copy of the target (the JSON library's merge
// patch): null removes a member, objects merge recursively, anything else
// replaces.
Json ApplyMergePatch(const Json& target, const Json& patch);

}  // namespace vorn::kubeclient::machinery
