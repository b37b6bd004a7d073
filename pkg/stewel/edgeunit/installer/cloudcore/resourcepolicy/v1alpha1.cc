/*
 * Moves component sizes from a resource policy into the Helm values, and supplies a built-in
 * policy to pass in when a unit has none of its own. Both kinds of policy go through the same
 * copying step, which touches only sizes and the node limit. It has to run before the values are
 * rendered to YAML, since rendering writes whatever they hold.
 */
#include "pkg/stewel/edgeunit/installer/cloudcore/resourcepolicy/v1alpha1.h"

namespace vorn::stewel::edgeunit::installer::cloudcore::resourcepolicy {
namespace {

namespace v1alpha1 = api::crds::core::v1alpha1;

types::Resources ToResources(const v1alpha1::ResourcesRequirements& r) {
  return {.limits_cpu = r.limits_cpu,
          .limits_memory = r.limits_memory,
          .requests_cpu = r.requests_cpu,
          .requests_memory = r.requests_memory};
}

const types::Resources kFixedResources{
    .limits_cpu = "200m", .limits_memory = "128Mi", .requests_cpu = "100m", .requests_memory = "64Mi"};

}  // namespace

const v1alpha1::EdgeUnitResourcePolicy& DefaultResourcePolicy() {
  // Built once on the first call and kept until the program ends, so callers may hold the
  // reference. Each limit is twice its request, as in 200m and 400m.
  static const v1alpha1::EdgeUnitResourcePolicy policy = [] {
    v1alpha1::EdgeUnitResourcePolicy p;
    p.spec.cloud_core.resources = {
        .requests_cpu = "200m", .limits_cpu = "400m", .requests_memory = "256Mi", .limits_memory = "512Mi"};
    p.spec.cloud_core.node_limit = kDefaultCloudHubNodeLimit;
    p.spec.stewel.resources = {
        .requests_cpu = "200m", .limits_cpu = "400m", .requests_memory = "128Mi", .limits_memory = "256Mi"};
    p.spec.admission.resources = {
        .requests_cpu = "100m", .limits_cpu = "200m", .requests_memory = "64Mi", .limits_memory = "128Mi"};
    return p;
  }();
  return policy;
}

void FullCloudCoreResourceValues(const v1alpha1::EdgeUnitResourcePolicy& policy, values::HelmValues& values) {
  // Copied without a range check; the default of 500 comes in only through the built-in policy.
  values.cloud_core.cloud_hub_node_limit = policy.spec.cloud_core.node_limit;
  values.cloud_core.resources = ToResources(policy.spec.cloud_core.resources);
  values.stewel.resources = ToResources(policy.spec.stewel.resources);
  values.admission.resources = ToResources(policy.spec.admission.resources);
  values.ip_tables_manager.resources = kFixedResources;
  values.mqtt.resources = kFixedResources;
}

}  // namespace vorn::stewel::edgeunit::installer::cloudcore::resourcepolicy
