// What the previews ask of their request, checked against the stored
// template before the override engine runs: a member the type needs, indexes
// and names of containers the template has, known image components. The
// engine would fail on each with a plain error; the caller gets
// InvalidArgument with the engine's text after the member at fault.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "google/protobuf/message.h"
#include "pkg/portune/biz/edgeapp/overridemanager/override_engine.h"

namespace vorn::portune::biz::edgeapp {

// `path` and the engine's text, as the caller's error.
inline absl::Status MemberFault(const std::string& path, const absl::Status& engine_error) {
  return absl::InvalidArgumentError(absl::StrCat(path, ": ", engine_error.message()));
}

// Image configurations at `path` over `images` containers: each index in
// range, each component one the engine changes.
template <class Engine>
absl::Status CheckImageConfigurations(const typename Engine::ImageConfigurations& configurations, size_t images,
                                      const std::string& path) {
  for (int i = 0; i < configurations.size(); ++i) {
    const auto& conf = configurations.Get(i);
    const std::string at = absl::StrCat(path, "[", i, "]");
    if (conf.has_containerindex() &&
        (conf.containerindex() < 0 || static_cast<size_t>(conf.containerindex()) >= images)) {
      return MemberFault(absl::StrCat(at, ".containerIndex"), Engine::OutOfRange());
    }
    if (!Engine::KnownComponent(conf.component())) {
      return MemberFault(absl::StrCat(at, ".component"), Engine::UnsupportedComponent(conf.component()));
    }
  }
  return absl::OkStatus();
}

// Configurations at `path` that name their container: each one the template has.
template <class Engine, class Configurations>
absl::Status CheckContainerNames(const Configurations& configurations, const typename Engine::Map& values,
                                 const std::string& path) {
  for (int i = 0; i < configurations.size(); ++i) {
    const std::string& name = configurations.Get(i).containername();
    if (!values.contains(name)) {
      return MemberFault(absl::StrCat(path, "[", i, "].containerName"), Engine::NotFound(name));
    }
  }
  return absl::OkStatus();
}

// A preview request of `type` (a supported one) over the template's values
// and containers.
template <class Engine, class Request>
absl::Status CheckPreviewRequest(const Request& req, const google::protobuf::Message* overrides, int type,
                                 const typename Engine::Map& values, const typename Engine::Containers& containers) {
  namespace e = overridemanager::engine;
  static constexpr const char* kMember[] = {"", "images", "envs", "commands", "args", "resources", "commandArgs"};
  if (type < e::kTypeImage || type > e::kTypeCommandArgs) return absl::OkStatus();
  const std::string member = kMember[type];
  if (absl::Status st = Engine::CheckOverridesType(overrides, type); !st.ok()) return MemberFault(member, st);
  switch (type) {
    case e::kTypeImage: {
      // The engine finds a container by its place in the template and its
      // value by name: both must be there.
      const size_t images = std::min(values.size(), static_cast<size_t>(containers.size()));
      return CheckImageConfigurations<Engine>(req.images().imageconfigurations(), images,
                                              absl::StrCat(member, ".imageConfigurations"));
    }
    case e::kTypeEnv:
      return CheckContainerNames<Engine>(req.envs().envconfigurations(), values, absl::StrCat(member, ".envConfigurations"));
    case e::kTypeCommand:
      return CheckContainerNames<Engine>(req.commands().commandconfigurations(), values,
                                         absl::StrCat(member, ".commandConfigurations"));
    case e::kTypeArgs:
      return CheckContainerNames<Engine>(req.args().argsconfigurations(), values, absl::StrCat(member, ".argsConfigurations"));
    case e::kTypeResource:
      return CheckContainerNames<Engine>(req.resources().resourceconfigurations(), values,
                                         absl::StrCat(member, ".resourceConfigurations"));
    default: {
      const auto& both = req.commandargs();
      if (absl::Status st = CheckContainerNames<Engine>(both.commandconfigurations(), values,
                                                        absl::StrCat(member, ".commandConfigurations"));
          !st.ok()) {
        return st;
      }
      return CheckContainerNames<Engine>(both.argsconfigurations(), values, absl::StrCat(member, ".argsConfigurations"));
    }
  }
}

}  // namespace vorn::portune::biz::edgeapp
