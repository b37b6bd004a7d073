#pragma once

// Override previews over the batch API v1alpha2; as in v1alpha1, except that
// resources are always replaced and no KubeEdge version is read.

#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "batch/v1alpha2/edgeapp/edgeapprequest.pb.h"
#include "core/v1alpha2/deployment/deployment.pb.h"
#include "pkg/portune/biz/edgeapp/overridemanager/override_engine.h"

namespace vorn::portune::service::batch::v1alpha2::edgeapp::overridemanager {

struct V1alpha2Api {
  using EnvVar = ::vorn::io::api::core::v1alpha2::deployment::EnvVar;
  using ResourceRequirements = ::vorn::io::api::core::v1alpha2::deployment::ResourceRequirements;
  using Container = ::vorn::io::api::core::v1alpha2::deployment::Container;
  using ImageConfiguration = ::vorn::io::api::batch::v1alpha2::edgeapp::ImageConfiguration;
  using EnvOverrider = ::vorn::io::api::batch::v1alpha2::edgeapp::EnvOverrider;
  using CommandArgsOverrider = ::vorn::io::api::batch::v1alpha2::edgeapp::CommandArgsOverrider;
  using ResourcesOverrider = ::vorn::io::api::batch::v1alpha2::edgeapp::ResourcesOverrider;
  using ContainerImage = ::vorn::io::api::batch::v1alpha2::edgeapp::ContainerImage;
  using ContainerEnv = ::vorn::io::api::batch::v1alpha2::edgeapp::ContainerEnv;
  using ContainerCommand = ::vorn::io::api::batch::v1alpha2::edgeapp::ContainerCommand;
  using ContainerArgs = ::vorn::io::api::batch::v1alpha2::edgeapp::ContainerArgs;
  using ContainerResource = ::vorn::io::api::batch::v1alpha2::edgeapp::ContainerResource;
  using ContainerCommandArgs = ::vorn::io::api::batch::v1alpha2::edgeapp::ContainerCommandArgs;
  static std::string OperatorName(int op);
  static std::string ComponentName(int component);
  static std::string TypeName(int type);
};

using Engine = ::vorn::portune::biz::edgeapp::overridemanager::engine::Engine<V1alpha2Api>;
using ContainerValues = Engine::Map;
using ContainerValue = Engine::Types::Value;

// Applies the overrides of one type to per-container values. overrides is the
// request's override member (or null).
absl::StatusOr<ContainerValues> GetNewTypeValue(const ContainerValues& current,
                                                const google::protobuf::Message* overrides,
                                                ::vorn::io::api::batch::v1alpha2::edgeapp::OverriderType type,
                                                const Engine::Containers& containers);

// Applies image configurations to a template's images in container order.
absl::StatusOr<std::vector<std::string>> GetNewImage(const std::vector<std::string>& images,
                                                     const Engine::ImageConfigurations& configurations);

// The override member the request carries, or null.
const google::protobuf::Message* OverridesOf(
    const ::vorn::io::api::batch::v1alpha2::edgeapp::GetEdgeAppCheckResultRequest& r);

}  // namespace vorn::portune::service::batch::v1alpha2::edgeapp::overridemanager
