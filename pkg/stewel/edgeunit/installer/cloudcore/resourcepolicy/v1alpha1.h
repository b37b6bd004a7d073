// Sizes of the cloud-side components from an EdgeUnitResourcePolicy of
// core.vorn.io/v1alpha1, and the built-in sizes when a unit names none.
#pragma once

#include <cstdint>

#include "pkg/stewel/edgeunit/installer/cloudcore/values/helm_values.h"
#include "staging/src/vorn.io/api/crds/core/v1alpha1/types.h"

namespace vorn::stewel::edgeunit::installer::cloudcore::resourcepolicy {

inline constexpr int32_t kDefaultCloudHubNodeLimit = 500;

// The policy used when a unit names none.
const api::crds::core::v1alpha1::EdgeUnitResourcePolicy& DefaultResourcePolicy();

// Copies the policy's sizes into the values; the iptables manager and the
// MQTT broker always get the same fixed sizes.
void FullCloudCoreResourceValues(const api::crds::core::v1alpha1::EdgeUnitResourcePolicy& policy,
                                 values::HelmValues& values);

}  // namespace vorn::stewel::edgeunit::installer::cloudcore::resourcepolicy
