/*
 * Runs the status handlers in parallel, then applies their results one after another.
 */
#include <thread>

#include "pkg/stewel/edgeunit/job/edgeunitstatushandler/handler.h"

namespace vorn::stewel::edgeunit::job::edgeunitstatushandler {

absl::StatusOr<bool> ForkJoin(const Context& ctx, Handlers& handlers, EdgeUnit& unit) {
  {
    // Each jthread joins when destroyed, so closing this scope waits for all handlers before the
    // unit is changed.
    std::vector<std::jthread> tasks;
    tasks.reserve(handlers.size());
    for (auto& h : handlers) tasks.emplace_back([&ctx, &unit, h = h.get()] { h->Handle(ctx, unit); });
  }
  bool modified = false;
  for (auto& h : handlers) {
    if (auto err = h->HandleError(); !err.ok()) return err;
    if (h->Modified()) {
      h->SetEdgeUnitStatus(ctx, unit);
      modified = true;
    }
  }
  return modified;
}

}  // namespace vorn::stewel::edgeunit::job::edgeunitstatushandler
