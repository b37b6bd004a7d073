// What a work queue reports as keys pass through it. The queue calls these
// under its own lock, in the order things happen, so they must not block.
#pragma once

#include <string>

#include "pkg/kubeclient/client/clock.h"

namespace vorn::controller {

class QueueMetrics {
 public:
  virtual ~QueueMetrics() = default;
  // A key not yet queued was added (a key already queued is not counted).
  virtual void Added(const std::string& key, kubeclient::Clock::TimePoint now) = 0;
  // A worker took the key.
  virtual void Handed(const std::string& key, kubeclient::Clock::TimePoint now) = 0;
  // The worker is done with the key.
  virtual void Done(const std::string& key, kubeclient::Clock::TimePoint now) = 0;
  // A key is to come back after a delay (a requeue or a back-off).
  virtual void Retried() = 0;
};

}  // namespace vorn::controller
