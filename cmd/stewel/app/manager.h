// The controller manager of stewel with its probes, and the EdgeUnit
// controller registered with it.
#pragma once

#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "cmd/stewel/app/integration.h"
#include "pkg/domainobj/config/stewel_config.h"
#include "pkg/stewel/edgeunit/controller.h"
#include "pkg/controller/manager.h"

namespace vorn::cmd::stewel {

// The manager and the reconciler it runs; the manager shares in owning the
// reconciler, so it lives as long as the manager.
struct StewelManager {
  std::unique_ptr<controller::Manager> manager;
  std::shared_ptr<vorn::stewel::edgeunit::Controller> controller;
};

// Errors: "failed to create stewel", "failed to add healthz check",
// "failed to add readyz check", "failed to init vorn version", each with
// ": " and the cause, or that of SetupControllers. The manager counts in and
// serves `metrics`.
absl::StatusOr<StewelManager> NewManager(const controller::Context& ctx, const StewelIntegrations& integrations,
                                         const domainobj::config::Stewel& config,
                                         std::shared_ptr<controller::Metrics> metrics);

// `vorn_version` is the product version the worker agent is installed at.
// Error: "failed to setup edgeunit controller: <cause>".
absl::Status SetupControllers(const controller::Context& ctx, StewelManager& mgr,
                              const StewelIntegrations& integrations, const domainobj::config::Stewel& config,
                              const std::string& vorn_version);

}  // namespace vorn::cmd::stewel
