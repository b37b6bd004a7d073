// The batch services' deps out of what start-up opened.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "pkg/integration/platform/integrations.h"
#include "pkg/portune/biz/batchnode/unit_access.h"

namespace vorn::portune::biz::batchnode {

// A new EdgeUnitInformer over the process's informer factory, both quarn
// clients, the access model's seam and the dynamic properties. Nullopt, with
// an error naming `service` logged, when a part is missing.
std::optional<BatchServiceDeps> BatchServiceDepsOf(
    const std::string& service, const integration::platform::Integrations& platform,
    std::shared_ptr<integration::userresources::VisibleWorkspaceResources> wscli);

}  // namespace vorn::portune::biz::batchnode
