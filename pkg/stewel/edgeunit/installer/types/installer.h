// The contract through which the edge-unit operations reach each component of
// a unit (the KubeEdge cloud side, the worker agent) in its member cluster.
#pragma once

#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "pkg/kubeclient/client/http_client.h"
#include "staging/src/vorn.io/api/crds/core/v1beta1/types.h"

namespace vorn::stewel::edgeunit::installer::types {

// Implementations only read the unit.
class Installer {
 public:
  virtual ~Installer() = default;

  // Creates or upgrades the component's Helm release in the unit's member cluster.
  virtual absl::Status Install(const kubeclient::Context& ctx,
                               const api::crds::core::v1beta1::EdgeUnit& unit) = 0;
  // Whether Install is due.
  virtual absl::StatusOr<bool> NeedInstall(const kubeclient::Context& ctx,
                                           const api::crds::core::v1beta1::EdgeUnit& unit) = 0;
  // The component's Helm release name, used in messages and conditions.
  virtual std::string ReleaseName() const = 0;
  // Removes the component from the member cluster.
  virtual absl::Status Uninstall(const kubeclient::Context& ctx,
                                 const api::crds::core::v1beta1::EdgeUnit& unit) = 0;
};

}  // namespace vorn::stewel::edgeunit::installer::types
