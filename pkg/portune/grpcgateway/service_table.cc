#include "pkg/portune/grpcgateway/service_table.h"

namespace vorn::portune::grpcgateway {

const std::vector<GRPCServiceInfo>& CoreServices() {
  static const std::vector<GRPCServiceInfo> table = {
      {"Deployment-v1alpha1", "vorn.io.api.core.v1alpha1.DeploymentApp"},
      {"Workspaces-v1alpha1", "vorn.io.api.core.v1alpha1.Workspaces"},
      {"Nodes-v1alpha1", "vorn.io.api.core.v1alpha1.Nodes"},
      {"ConfigMaps-v1alpha1", "vorn.io.api.core.v1alpha1.ConfigMaps"},
      {"Secrets-v1alpha1", "vorn.io.api.core.v1alpha1.Secrets"},
      {"Rules-v1alpha1", "vorn.io.api.core.v1alpha1.Rules"},
      {"RuleEndpoints-v1alpha1", "vorn.io.api.core.v1alpha1.RuleEndpoints"},
      {"Pods-v1alpha1", "vorn.io.api.core.v1alpha1.Pods"},
      {"Events-v1alpha1", "vorn.io.api.core.v1alpha1.Events"},
      {"NodeGroups-v1alpha1", "vorn.io.api.core.v1alpha1.NodeGroups"},
      {"InternalResource-v1alpha1", "vorn.io.api.core.v1alpha1.InternalResource"},
      {"CloudShell-v1alpha1", "vorn.io.api.core.v1alpha1.CloudShell"},
      {"CustomResources-v1alpha1", "vorn.io.api.core.v1alpha1.CustomResources"},
      {"Services-v1alpha1", "vorn.io.api.core.v1alpha1.Services"},
      {"Addon-v1alpha1", "vorn.io.api.core.v1alpha1.Addon"},
      {"Metrics-v1alpha1", "vorn.io.api.core.v1alpha1.Metrics"},
      {"Settings-v1alpha1", "vorn.io.api.core.v1alpha1.Setting"},
      {"Workspaces-v1alpha2", "vorn.io.api.core.v1alpha2.Workspaces"},
      {"Events-v1alpha2", "vorn.io.api.core.v1alpha2.Events"},
      {"Pods-v1alpha2", "vorn.io.api.core.v1alpha2.Pods"},
      {"Services-v1alpha2", "vorn.io.api.core.v1alpha2.Services"},
      {"Addon-v1alpha2", "vorn.io.api.core.v1alpha2.Addon"},
      {"Metrics-v1alpha2", "vorn.io.api.core.v1alpha2.Metrics"},
      {"Settings-v1alpha2", "vorn.io.api.core.v1alpha2.Setting"},
      {"NodeGroups-v1alpha2", "vorn.io.api.core.v1alpha2.NodeGroups"},
      {"RuleEndpoints-v1alpha2", "vorn.io.api.core.v1alpha2.RuleEndpoints"},
      {"Rule-v1alpha2", "vorn.io.api.core.v1alpha2.Rules"},
      {"Nodes-v1alpha2", "vorn.io.api.core.v1alpha2.Nodes"},
      {"Deployment-v1alpha2", "vorn.io.api.core.v1alpha2.DeploymentApp"},
      {"Secrets-v1alpha2", "vorn.io.api.core.v1alpha2.Secrets"},
      {"ConfigMaps-v1alpha2", "vorn.io.api.core.v1alpha2.ConfigMaps"},
      {"CustomResources-v1alpha2", "vorn.io.api.core.v1alpha2.CustomResources"},
      {"InternalResource-v1alpha2", "vorn.io.api.core.v1alpha2.InternalResource"},
      {"EdgeUnits-v1beta1", "vorn.io.api.core.v1beta1.EdgeUnits"},
      {"Devices-v1beta1", "vorn.io.api.core.v1beta1.Devices"},
      {"DeviceModels-v1beta1", "vorn.io.api.core.v1beta1.DeviceModels"},
      {"Image-v1beta1", "vorn.io.api.core.v1beta1.Image"},
      {"EdgeUnits-v1beta2", "vorn.io.api.core.v1beta2.EdgeUnits"},
      {"Devices-v1beta2", "vorn.io.api.core.v1beta2.Devices"},
      {"DeviceModels-v1beta2", "vorn.io.api.core.v1beta2.DeviceModels"},
      {"Image-v1beta2", "vorn.io.api.core.v1beta2.Image"},
  };
  return table;
}

const std::vector<GRPCServiceInfo>& BatchServices() {
  static const std::vector<GRPCServiceInfo> table = {
      {"BatchNodes-v1alpha1", "vorn.io.api.batch.v1alpha1.BatchNodes"},
      {"EdgeApp-v1alpha1", "vorn.io.api.batch.v1alpha1.EdgeApp"},
      {"NodeUpgradeJob-v1alpha1", "vorn.io.api.batch.v1alpha1.NodeUpgradeJobs"},
      {"ImagePrePullJob-v1alpha1", "vorn.io.api.batch.v1alpha1.ImagePrePullJobs"},
      {"SingleJoinConfig-v1alpha1", "vorn.io.api.batch.v1alpha1.SingleJoinConfigs"},
      {"BatchNodes-v1alpha2", "vorn.io.api.batch.v1alpha2.BatchNodes"},
      {"EdgeApp-v1alpha2", "vorn.io.api.batch.v1alpha2.EdgeApp"},
  };
  return table;
}

const std::vector<GRPCServiceInfo>& SystemServices() {
  static const std::vector<GRPCServiceInfo> table = {
      {"Constants-v1alpha1", "vorn.io.api.system.v1alpha1.Constants"},
      {"AddonVersions-v1alpha1", "vorn.io.api.system.v1alpha1.AddonVersions"},
      {"User-v1alpha1", "vorn.io.api.system.v1alpha1.User"},
      {"FeatureGates-v1alpha1", "vorn.io.api.system.v1alpha1.FeatureGates"},
      {"User-v1alpha2", "vorn.io.api.system.v1alpha2.User"},
  };
  return table;
}

std::vector<GRPCServiceInfo> AllServices() {
  std::vector<GRPCServiceInfo> all = CoreServices();
  all.insert(all.end(), BatchServices().begin(), BatchServices().end());
  all.insert(all.end(), SystemServices().begin(), SystemServices().end());
  return all;
}

}  // namespace vorn::portune::grpcgateway
