// Which handler serves an internal-resource call: secrets and config maps
// each have their own, every other kind (undefined numbers included) goes to
// the workload handler. The handlers hold no state of their own, so one of
// each serves every call.
#pragma once

#include <cstdint>
#include <memory>

#include "pkg/integration/internalresource/internal_resource.h"
#include "pkg/integration/quarn/client.h"

namespace vorn::portune::biz::customresource {

using InternalResourceHandler = integration::internalresource::Interface;

struct InternalResourceHandlers {
  std::shared_ptr<InternalResourceHandler> secret;
  std::shared_ptr<InternalResourceHandler> config_map;
  std::shared_ptr<InternalResourceHandler> workload;

  InternalResourceHandler& Select(int32_t kind) const;
};

// The three handlers over the container-management service: secrets and
// config maps through its Core calls ("get secret failed: <cause>" and the
// like, the cause's code kept), workloads through its Apps calls unchanged.
InternalResourceHandlers QuarnInternalResourceHandlers(const integration::quarn::Client& client);

}  // namespace vorn::portune::biz::customresource
