// What the previews need of their request before the override engine runs:
// the member its type reads, and a container name in each configuration that
// names one. A request without them is the caller's error: InvalidArgument
// with the engine's text after the member that is missing. What is there but
// wrong (a name or index the template lacks, an unknown image component) is
// the engine's own failure.
#pragma once

#include <string>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "google/protobuf/message.h"
#include "pkg/portune/biz/edgeapp/overridemanager/override_engine.h"

namespace vorn::portune::biz::edgeapp {

// `path` and the engine's text, as the caller's error.
inline absl::Status MissingMember(const std::string& path, const absl::Status& engine_error) {
  return absl::InvalidArgumentError(absl::StrCat(path, ": ", engine_error.message()));
}

// Configurations at `path` that name their container: each gives a name.
template <class Engine, class Configurations>
absl::Status CheckContainerNamesGiven(const Configurations& configurations, const std::string& path) {
  for (int i = 0; i < configurations.size(); ++i) {
    const auto& conf = configurations.Get(i);
    if (!conf.has_containername()) {
      return MissingMember(absl::StrCat(path, "[", i, "].containerName"), Engine::NotFound(conf.containername()));
    }
  }
  return absl::OkStatus();
}

// A preview request of `type` (a supported one).
template <class Engine, class Request>
absl::Status CheckPreviewRequest(const Request& req, const google::protobuf::Message* overrides, int type) {
  namespace e = overridemanager::engine;
  static constexpr const char* kMember[] = {"", "images", "envs", "commands", "args", "resources", "commandArgs"};
  if (type < e::kTypeImage || type > e::kTypeCommandArgs) return absl::OkStatus();
  const std::string member = kMember[type];
  if (absl::Status st = Engine::CheckOverridesType(overrides, type); !st.ok()) return MissingMember(member, st);
  switch (type) {
    case e::kTypeImage:
      // Component and operator are required fields: the decoder saw to them.
      return absl::OkStatus();
    case e::kTypeEnv:
      return CheckContainerNamesGiven<Engine>(req.envs().envconfigurations(), absl::StrCat(member, ".envConfigurations"));
    case e::kTypeCommand:
      return CheckContainerNamesGiven<Engine>(req.commands().commandconfigurations(),
                                              absl::StrCat(member, ".commandConfigurations"));
    case e::kTypeArgs:
      return CheckContainerNamesGiven<Engine>(req.args().argsconfigurations(), absl::StrCat(member, ".argsConfigurations"));
    case e::kTypeResource:
      return CheckContainerNamesGiven<Engine>(req.resources().resourceconfigurations(),
                                              absl::StrCat(member, ".resourceConfigurations"));
    default: {
      const auto& both = req.commandargs();
      if (absl::Status st = CheckContainerNamesGiven<Engine>(both.commandconfigurations(),
                                                             absl::StrCat(member, ".commandConfigurations"));
          !st.ok()) {
        return st;
      }
      return CheckContainerNamesGiven<Engine>(both.argsconfigurations(), absl::StrCat(member, ".argsConfigurations"));
    }
  }
}

}  // namespace vorn::portune::biz::edgeapp
