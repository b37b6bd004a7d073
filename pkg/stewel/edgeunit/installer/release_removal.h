// The removal both installers make of their component: pull secret, release,
// custom resource definitions and, when the unit asks, the namespace.
#pragma once

#include <string>
#include <vector>

#include "absl/status/status.h"
#include "pkg/integration/quarn/helm_helper.h"
#include "pkg/kubeclient/client/http_client.h"

namespace vorn::stewel::edgeunit::installer {

struct ReleaseRemoval {
  std::string cluster;
  std::string namespace_name;
  std::string image_secret;
  std::string release;
  std::vector<std::string> crds;
  bool delete_namespace = false;
  std::string edgeunit_name;  // for the log
};

// Failures to delete the secret or the definitions are only logged; a
// release or namespace removal that fails ends it.
absl::Status RemoveRelease(const kubeclient::Context& ctx, const integration::quarn::Helper& helm,
                           const ReleaseRemoval& removal);

}  // namespace vorn::stewel::edgeunit::installer
