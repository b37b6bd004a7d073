// The product's own version, as the global-management product records it.
#pragma once

#include <mutex>
#include <string>

#include "absl/status/status.h"
#include "pkg/kubeclient/client/config.h"

namespace vorn::integration::ombrix {

// Made by start-up and handed to those who read or refresh it.
class VornVersion {
 public:
  // "latest" until a read succeeded; safe to read from any thread.
  std::string Get() const;

  // Reads the version record "vorn", with a leading "v" added unless it has
  // one ("1.2.0" → "v1.2.0", "" → "v"). On failure the value stays. Errors:
  // "failed to create ombrix version crd sdk: <cause>", "failed to get vorn
  // version: <cause>".
  absl::Status FetchFromGProduct(const kubeclient::Config& rest_config);

 private:
  mutable std::mutex mu_;
  std::string value_ = "latest";
};

}  // namespace vorn::integration::ombrix
