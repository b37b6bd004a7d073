// What the stewel end-to-end tests share: waiting in real time, and the edge
// unit they create.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "pkg/kubeclient/machinery/json.h"

namespace vorn::e2e {

// Polls (real time) until pred holds or the limit passes.
inline bool Eventually(const std::function<bool()>& pred, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return pred();
}

// An edge unit of the sandbox's cluster edge-1.
inline kubeclient::Json EdgeUnitJson(const std::string& name) {
  return {{"apiVersion", "core.vorn.io/v1beta1"},
          {"kind", "EdgeUnit"},
          {"metadata", {{"name", name}}},
          {"spec",
           {{"clusterRef", "edge-1"},
            {"kubeedgeVersion", "v1.17.0"},
            {"manageType", "internal"},
            {"replicas", 1},
            {"cloudCoreProtocol", {{"cloudcoreHost", "10.0.0.1"}}}}}};
}

}  // namespace vorn::e2e
