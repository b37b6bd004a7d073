/*
 * Gathers the file paths in a configuration, each paired with its dotted key, and checks them in
 * list order until one fails. The pairs point into the configuration instead of copying its
 * strings, so a list must not outlive the record it was built from. Empty paths are skipped as
 * unset.
 */
#include "pkg/domainobj/config/configured_files.h"

#include <string>
#include <utility>
#include <vector>

#include "pkg/utils/boundedfile/bounded_file.h"

namespace vorn::domainobj::config {
namespace {

using Named = std::vector<std::pair<const char*, const std::string*>>;

absl::Status Check(const Named& files) {
  for (const auto& [key, path] : files) {
    if (path->empty()) continue;
    const absl::Status st = utils::boundedfile::CheckBoundedFile(*path);
    if (st.ok() || st.code() == absl::StatusCode::kNotFound) continue;
    // The status code is kept and only the message gains the key, so a caller can still branch on
    // the code.
    return absl::Status(st.code(), std::string(key) + ": " + std::string(st.message()));
  }
  return absl::OkStatus();
}

}  // namespace

absl::Status CheckConfiguredFiles(const PortuneConfig& config) {
  Named files = {{"integration.kube.kubeconfig", &config.integration.kube.kubeconfig},
                 {"integration.ombrix.jwksFile", &config.integration.ombrix.jwks_file}};
  const auto& admission = config.modules.admission;
  // These three paths are checked only when admission is on and has a tls block, so a bad path
  // under a disabled admission does not stop the start.
  if (admission.enable && admission.tls) {
    files.push_back({"modules.admission.tls.caCertFile", &admission.tls->ca_cert_file});
    files.push_back({"modules.admission.tls.certFile", &admission.tls->cert_file});
    files.push_back({"modules.admission.tls.keyFile", &admission.tls->key_file});
  }
  return Check(files);
}

absl::Status CheckConfiguredFiles(const StewelConfig& config) {
  return Check({{"integration.kube.kubeconfig", &config.integration.kube.kubeconfig}});
}

}  // namespace vorn::domainobj::config
