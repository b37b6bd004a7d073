#include "pkg/portune/biz/edgeapp/overridemanager/override_manager.h"

namespace vorn::portune::biz::edgeapp::overridemanager {
namespace batch = ::vorn::io::api::batch::v1alpha1;

std::string V1alpha1Api::OperatorName(int op) {
  return batch::Operator_IsValid(op) ? batch::Operator_Name(static_cast<batch::Operator>(op)) : "";
}

std::string V1alpha1Api::ComponentName(int component) {
  return batch::ImageComponent_IsValid(component)
             ? batch::ImageComponent_Name(static_cast<batch::ImageComponent>(component))
             : "";
}

std::string V1alpha1Api::TypeName(int type) {
  return batch::OverriderType_IsValid(type) ? batch::OverriderType_Name(static_cast<batch::OverriderType>(type)) : "";
}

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

const google::protobuf::Message* OverridesOf(const batch::GetEdgeAppCheckResultRequest& r) {
  using R = batch::GetEdgeAppCheckResultRequest;
  switch (r.overriderValue_case()) {
    case R::kImages: return &r.images();
    case R::kEnvs: return &r.envs();
    case R::kCommands: return &r.commands();
    case R::kArgs: return &r.args();
    case R::kResources: return &r.resources();
    case R::kCommandArgs: return &r.commandargs();
    default: return nullptr;
  }
}

}  // namespace vorn::portune::biz::edgeapp::overridemanager
