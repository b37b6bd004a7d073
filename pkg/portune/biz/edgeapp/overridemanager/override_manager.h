#pragma once

// Override previews over the batch API's two versions: what each container's
// image, env, command, args or resources become after a set of overrides,
// computed without touching a cluster. v1alpha1 reads the edge unit's
// KubeEdge version for resources; v1alpha2 always replaces them.

#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "batch/v1alpha1/edgeapplicationrequest.pb.h"
#include "batch/v1alpha2/edgeapp/edgeapprequest.pb.h"
#include "core/v1alpha1/deployment.pb.h"
#include "core/v1alpha2/deployment/deployment.pb.h"
#include "pkg/portune/biz/edgeapp/overridemanager/message_api.h"
#include "pkg/portune/biz/edgeapp/overridemanager/override_engine.h"

namespace vorn::portune::biz::edgeapp::overridemanager {

using V1alpha1Api = MessageApi<::vorn::io::api::batch::v1alpha1::GetEdgeAppCheckResultRequest,
                               ::vorn::io::api::core::v1alpha1::Container>;
using V1alpha2Api = MessageApi<::vorn::io::api::batch::v1alpha2::edgeapp::GetEdgeAppCheckResultRequest,
                               ::vorn::io::api::core::v1alpha2::deployment::Container>;

using Engine = engine::Engine<V1alpha1Api>;
using EngineV1alpha2 = engine::Engine<V1alpha2Api>;
using ContainerValues = Engine::Map;
using ContainerValue = Engine::Types::Value;

// Applies the overrides of one type to per-container values. overrides is the
// request's override member (or null); a resources preview reads the edge
// unit's KubeEdge version to choose between replacing and merging.
absl::StatusOr<ContainerValues> GetNewTypeValue(const ContainerValues& current,
                                                const google::protobuf::Message* overrides,
                                                ::vorn::io::api::batch::v1alpha1::OverriderType type,
                                                const Engine::Containers& containers,
                                                std::string_view kubeedge_version);

// Applies image configurations to a template's images in container order.
absl::StatusOr<std::vector<std::string>> GetNewImage(const std::vector<std::string>& images,
                                                     const Engine::ImageConfigurations& configurations);

// The override member the request carries, or null.
inline const google::protobuf::Message* OverridesOf(
    const ::vorn::io::api::batch::v1alpha1::GetEdgeAppCheckResultRequest& r) {
  return V1alpha1Api::OverridesOf(r);
}
inline const google::protobuf::Message* OverridesOf(
    const ::vorn::io::api::batch::v1alpha2::edgeapp::GetEdgeAppCheckResultRequest& r) {
  return V1alpha2Api::OverridesOf(r);
}

}  // namespace vorn::portune::biz::edgeapp::overridemanager
