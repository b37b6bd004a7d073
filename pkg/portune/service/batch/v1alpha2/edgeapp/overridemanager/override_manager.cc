/*
 * Supplies the v1alpha2 enum names and thin entry points for the shared override engine. A preview
 * picks the request's override message with OverridesOf and hands it, with its type, to
 * GetNewTypeValue; images of a template go through GetNewImage.
 */
#include "pkg/portune/service/batch/v1alpha2/edgeapp/overridemanager/override_manager.h"

#include <optional>

namespace vorn::portune::service::batch::v1alpha2::edgeapp::overridemanager {
namespace api = ::vorn::io::api::batch::v1alpha2::edgeapp;

// Unknown numbers give an empty string, so a value outside the enum is never cast and looked up.
std::string V1alpha2Api::OperatorName(int op) {
  return api::Operator_IsValid(op) ? api::Operator_Name(static_cast<api::Operator>(op)) : "";
}

std::string V1alpha2Api::ComponentName(int component) {
  return api::ImageComponent_IsValid(component)
             ? api::ImageComponent_Name(static_cast<api::ImageComponent>(component))
             : "";
}

std::string V1alpha2Api::TypeName(int type) {
  return api::OverriderType_IsValid(type) ? api::OverriderType_Name(static_cast<api::OverriderType>(type)) : "";
}

absl::StatusOr<ContainerValues> GetNewTypeValue(const ContainerValues& current,
                                                const google::protobuf::Message* overrides, api::OverriderType type,
                                                const Engine::Containers& containers) {
  // The engine's optional last argument is fixed to nullopt, so callers here cannot influence it.
  return Engine::GetNewTypeValue(current, overrides, type, containers, std::nullopt);
}

absl::StatusOr<std::vector<std::string>> GetNewImage(const std::vector<std::string>& images,
                                                     const Engine::ImageConfigurations& configurations) {
  return Engine::GetNewImage(images, configurations);
}

// The result points into r, so it is valid only while r lives and its override member stays
// unchanged.
const google::protobuf::Message* OverridesOf(const api::GetEdgeAppCheckResultRequest& r) {
  using R = api::GetEdgeAppCheckResultRequest;
  switch (r.overriderValue_case()) {
    case R::kImages: return &r.images();
    case R::kEnvs: return &r.envs();
    case R::kCommands: return &r.commands();
    case R::kArgs: return &r.args();
    case R::kResources: return &r.resources();
    case R::kCommandArgs: return &r.commandargs();
    // Reached when no override member is set.
    default: return nullptr;
  }
}

}  // namespace vorn::portune::service::batch::v1alpha2::edgeapp::overridemanager
