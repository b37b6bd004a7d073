// The access engine's view of the gateway's workspace SDK: the resources of
// a workspace as the reach questions of both doors read them.
#pragma once

#include <vector>

#include "absl/status/statusor.h"
#include "pkg/domainobj/access/reach.h"
#include "pkg/portune/authorization/workspace_port.h"

namespace vorn::portune::authorization {

class GatewayResourceSource final : public domainobj::access::ResourceSource {
 public:
  explicit GatewayResourceSource(WorkspaceSDK& sdk) : sdk_(sdk) {}
  absl::StatusOr<std::vector<domainobj::access::WorkspaceResource>> ListWorkspaceResources(
      const domainobj::keys::CallContext& ctx, int64_t workspace_id) override;

 private:
  WorkspaceSDK& sdk_;
};

}  // namespace vorn::portune::authorization
