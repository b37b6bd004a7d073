// The dynamic-properties ConfigMap for tests: absent, failing, or holding
// the data a test sets, read through a real Reader on every call.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "pkg/integration/dynamicproperties/dynamic_properties.h"
#include "pkg/kubeclient/machinery/status.h"

namespace vorn::portune::service::system::testing {

// Moves between its three states through Set, Remove and Fail, all under one mutex, since a server
// may read from other threads than the test's.
class FakeConfigMap {
 public:
  void Set(std::map<std::string, std::string> data) {
    std::lock_guard lock(mu_);
    data_ = std::move(data);
    present_ = true;
    // Clears an earlier failure, so Fail has to come after Set to have an effect.
    failure_ = absl::OkStatus();
  }
  void Remove() {
    std::lock_guard lock(mu_);
    present_ = false;
  }
  void Fail(absl::Status st) {
    std::lock_guard lock(mu_);
    failure_ = std::move(st);
  }

  // The reader's lookup captures this, so the fake must outlive every reader it hands out.
  std::shared_ptr<const integration::dynamicproperties::Reader> Reader() {
    return std::make_shared<const integration::dynamicproperties::Reader>(
        [this](const std::string& ns,
               const std::string& name) -> absl::StatusOr<std::shared_ptr<const kubeclient::ConfigMap>> {
          std::lock_guard lock(mu_);
          // A failure wins over absence: after Fail, even a removed map answers with the failure.
          if (!failure_.ok()) return failure_;
          if (!present_ || ns != "vorn-system" || name != "dynamic-properties-config") {
            return kubeclient::NewNotFound("", "configmaps", name);
          }
          // Each lookup gets its own copy, so a later Set leaves a map already handed out
          // unchanged.
          auto cm = std::make_shared<kubeclient::ConfigMap>();
          cm->data = data_;
          return std::shared_ptr<const kubeclient::ConfigMap>(std::move(cm));
        },
        "vorn-system");
  }

 private:
  std::mutex mu_;
  bool present_ = false;
  absl::Status failure_;
  std::map<std::string, std::string> data_;
};

}  // namespace vorn::portune::service::system::testing
