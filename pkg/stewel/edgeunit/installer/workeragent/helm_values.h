// The values of the product's worker-agent chart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pkg/stewel/edgeunit/installer/types/resources.h"

namespace vorn::stewel::edgeunit::installer::workeragent {

inline constexpr int32_t kDefaultValueWorkerAgentAdmissionPort = 7001;

struct GlobalValues {
  std::string image_registry;
  std::vector<std::string> image_pull_secrets;
  friend bool operator==(const GlobalValues&, const GlobalValues&) = default;
};

struct WorkerAgent {
  int32_t replica_count = 0;
  std::string repository;
  std::string tag;
  int32_t admission_port = 0;
  types::Resources resources;
  friend bool operator==(const WorkerAgent&, const WorkerAgent&) = default;
};

struct HelmValues {
  GlobalValues global;
  WorkerAgent worker_agent;
  friend bool operator==(const HelmValues&, const HelmValues&) = default;
};

// One replica, admission port 7001, 200m/128Mi requested and 400m/256Mi limits.
HelmValues NewDefaultHelmValues();

// The chart's values document.
std::string GetValuesYAML(const HelmValues& values);

}  // namespace vorn::stewel::edgeunit::installer::workeragent
