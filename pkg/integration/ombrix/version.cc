/*
 * Keeps the product version in memory and refreshes it from a cluster record. A refresh creates a
 * client, reads the record and stores the adjusted text last, so either error return leaves the
 * earlier value in place.
 */
#include "pkg/integration/ombrix/version.h"

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "ombrix.io/api/crd/clientset/clientset.h"

namespace vorn::integration::ombrix {

std::string VornVersion::Get() const {
  std::lock_guard lock(mu_);
  return value_;
}

absl::Status VornVersion::FetchFromGProduct(const kubeclient::Config& rest_config) {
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
  // Locked only for the assignment: client creation and the read run before it, so Get does not
  // wait for the API server.
  std::lock_guard lock(mu_);
  value_ = std::move(value);
  return absl::OkStatus();
}

}  // namespace vorn::integration::ombrix
