// The product's own version, as the global-management product records it.
#pragma once

#include <string>

#include "absl/status/status.h"
#include "pkg/kubeclient/client/config.h"

namespace vorn::integration::ombrix {

// "latest" until a read succeeded; safe to read from any thread.
std::string VornVersion();

// Reads the version record "vorn" into VornVersion, with a leading "v" added
// unless it has one ("1.2.0" → "v1.2.0", "" → "v"). On failure VornVersion
// keeps its value. Errors: "failed to create ombrix version crd sdk: <cause>",
// "failed to get vorn version: <cause>".
absl::Status FetchVornVersionFromGProduct(const kubeclient::Config& rest_config);

}  // namespace vorn::integration::ombrix
