// The status handlers of one syncer pass: each observes one aspect of the
// unit's member cluster; their results are applied to the unit in a fixed
// order and written in one status patch.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "pkg/integration/quarn/client.h"
#include "pkg/kubeclient/machinery/time.h"
#include "pkg/controller/reconcile.h"
#include "staging/src/vorn.io/api/crds/core/v1beta1/types.h"

namespace vorn::stewel::edgeunit::job::edgeunitstatushandler {

using EdgeUnit = ::vorn::api::crds::core::v1beta1::EdgeUnit;
using Context = controller::Context;
using Now = std::function<kubeclient::Time()>;

inline constexpr std::chrono::seconds kEdgeunitInstallationWaitTime{60};  // edgeunitInstallationWaitTime
inline constexpr const char* kIgnoreStatusConditionMessageRegex =
    "^Check whether the (cloudcore|vorn-workeragent) is available.$";

class AsyncHandler {
 public:
  virtual ~AsyncHandler() = default;
  // Only reads the unit; may run beside the other handlers.
  virtual void Handle(const Context& ctx, const EdgeUnit& unit) = 0;
  virtual absl::Status HandleError() const = 0;
  virtual bool Modified() const = 0;
  virtual void SetEdgeUnitStatus(const Context& ctx, EdgeUnit& unit) = 0;
};

using Handlers = std::vector<std::unique_ptr<AsyncHandler>>;

// Runs every handler's Handle at once and waits for all; then, in order, the
// first handler error ends it (with the modified flag gathered so far), or a
// modified handler applies its result to the unit.
absl::StatusOr<bool> ForkJoin(const Context& ctx, Handlers& handlers, EdgeUnit& unit);

// The cloud side's and the worker agent's availability: phase and conditions.
std::unique_ptr<AsyncHandler> NewComponentsAsyncHandler(std::shared_ptr<const integration::quarn::Client> quarn, Now now);
// Node, deployment and pod counters of a running unit.
std::unique_ptr<AsyncHandler> NewStatisticAsyncHandler(std::shared_ptr<const integration::quarn::Client> quarn);
// The edge add-ons and their versions.
std::unique_ptr<AsyncHandler> NewAddonsAsyncHandler(std::shared_ptr<const integration::quarn::Client> quarn);

}  // namespace vorn::stewel::edgeunit::job::edgeunitstatushandler
