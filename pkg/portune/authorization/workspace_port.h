// The workspace SDK port under the names the authorization uses.
#pragma once

#include "pkg/ports/workspace_sdk.h"

namespace vorn::portune::authorization {

using ports::AnswersVersion;
using ports::Workspace;
using ports::WorkspaceResource;
using ports::WorkspaceSDK;

}  // namespace vorn::portune::authorization
