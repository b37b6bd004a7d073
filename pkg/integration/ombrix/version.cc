#include "pkg/integration/ombrix/version.h"

#include <mutex>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "ombrix.io/api/crd/clientset/clientset.h"

namespace vorn::integration::ombrix {
namespace {

struct Version {
  std::mutex mu;
  std::string value = "latest";
};

Version& Current() {
  static Version v;
  return v;
}

}  // namespace

std::string VornVersion() {
  std::lock_guard lock(Current().mu);
  return Current().value;
}

absl::Status FetchVornVersionFromGProduct(const kubeclient::Config& rest_config) {
  auto clientset = ::ombrix::api::crd::clientset::Clientset::NewForConfig(rest_config);
  if (!clientset.ok()) {
    return absl::Status(clientset.status().code(),
                        absl::StrCat("failed to create ombrix version crd sdk: ", clientset.status().message()));
  }
  auto record = (*clientset)->OmbrixV1alpha1().GProductVersions().Get(kubeclient::Context::Background(), "vorn");
  if (!record.ok()) {
    return absl::Status(record.status().code(),
                        absl::StrCat("failed to get vorn version: ", record.status().message()));
  }
  const std::string& version = record->spec.version;
  std::string value = absl::StartsWith(version, "v") ? version : absl::StrCat("v", version);
  std::lock_guard lock(Current().mu);
  Current().value = std::move(value);
  return absl::OkStatus();
}

}  // namespace vorn::integration::ombrix
