/*
 * Forwards the v1alpha1 entry points to the engine's static functions of the same name and hands
 * back their results unchanged, error statuses included. Nothing is checked here: overrides may
 * arrive as null, and the KubeEdge version is passed on as plain text for the engine to judge.
 */
#include "pkg/portune/biz/edgeapp/overridemanager/override_manager.h"

namespace vorn::portune::biz::edgeapp::overridemanager {
namespace batch = ::vorn::io::api::batch::v1alpha1;

absl::StatusOr<ContainerValues> GetNewTypeValue(const ContainerValues& current,
                                                const google::protobuf::Message* overrides, batch::OverriderType type,
                                                const Engine::Containers& containers,
                                                std::string_view kubeedge_version) {
  return Engine::GetNewTypeValue(current, overrides, type, containers, kubeedge_version);
}

absl::StatusOr<std::vector<std::string>> GetNewImage(const std::vector<std::string>& images,
                                                     const Engine::ImageConfigurations& configurations) {
  return Engine::GetNewImage(images, configurations);
}

}  // namespace vorn::portune::biz::edgeapp::overridemanager
