// The files a program's configuration names, each checked at start by its
// key: one that exists must be a regular file within the bound, so that a
// FIFO or a device put there fails the start at once and by name, before
// anything waits on it or reads it. A missing file is left to its reader,
// which knows whether that means defaults or an error.
#pragma once

#include "absl/status/status.h"
#include "pkg/domainobj/config/portune_config.h"
#include "pkg/domainobj/config/stewel_config.h"

namespace vorn::domainobj::config {

// Errors read "<key>: <the file's error>", e.g.
// "integration.kube.kubeconfig: read /dev/zero: not a regular file".
absl::Status CheckConfiguredFiles(const PortuneConfig& config);
absl::Status CheckConfiguredFiles(const StewelConfig& config);

}  // namespace vorn::domainobj::config
