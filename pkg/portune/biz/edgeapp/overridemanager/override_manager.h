#pragma once

// Override previews over the batch API v1alpha1: what each container's image,
// env, command, args or resources become after a set of overrides, computed
// without touching a cluster.

#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "batch/v1alpha1/edgeapplicationrequest.pb.h"
#include "core/v1alpha1/deployment.pb.h"
#include "pkg/portune/biz/edgeapp/overridemanager/override_engine.h"

namespace vorn::portune::biz::edgeapp::overridemanager {

struct V1alpha1Api {
  using EnvVar = ::vorn::io::api::core::v1alpha1::EnvVar;
  using ResourceRequirements = ::vorn::io::api::core::v1alpha1::ResourceRequirements;
  using Container = ::vorn::io::api::core::v1alpha1::Container;
  using ImageConfiguration = ::vorn::io::api::batch::v1alpha1::ImageConfiguration;
  using EnvOverrider = ::vorn::io::api::batch::v1alpha1::EnvOverrider;
  using CommandArgsOverrider = ::vorn::io::api::batch::v1alpha1::CommandArgsOverrider;
  using ResourcesOverrider = ::vorn::io::api::batch::v1alpha1::ResourcesOverrider;
  using ContainerImage = ::vorn::io::api::batch::v1alpha1::ContainerImage;
  using ContainerEnv = ::vorn::io::api::batch::v1alpha1::ContainerEnv;
  using ContainerCommand = ::vorn::io::api::batch::v1alpha1::ContainerCommand;
  using ContainerArgs = ::vorn::io::api::batch::v1alpha1::ContainerArgs;
  using ContainerResource = ::vorn::io::api::batch::v1alpha1::ContainerResource;
  using ContainerCommandArgs = ::vorn::io::api::batch::v1alpha1::ContainerCommandArgs;
  static std::string OperatorName(int op);
  static std::string ComponentName(int component);
  static std::string TypeName(int type);
};

using Engine = engine::Engine<V1alpha1Api>;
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
const google::protobuf::Message* OverridesOf(const ::vorn::io::api::batch::v1alpha1::GetEdgeAppCheckResultRequest& r);

}  // namespace vorn::portune::biz::edgeapp::overridemanager
