// Validating admission as the real API server does it: a create or update
// that matches a webhook of the cluster's ValidatingWebhookConfiguration
// objects (rules, scope, match policy, namespace and object selectors) is
// sent to the webhook as an admission.k8s.io/v1 AdmissionReview over HTTPS,
// trusting the configuration's caBundle, and the write is refused when the
// webhook denies it, or cannot be called and its failurePolicy is Fail.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "sandbox/kube/cluster.h"

namespace vorn::sandbox::kube {

class ValidatingAdmission {
 public:
  // Requests for the Service "<namespace>/<name>" go to `address`
  // ("host:port"), whatever the Service port, as to its one endpoint; the
  // certificate is still checked against "<name>.<namespace>.svc".
  void MapService(const std::string& namespace_name, const std::string& address);

  // The refusal, or nothing when every matching webhook allows the write.
  std::optional<Result> Admit(Cluster& cluster, const AdmissionAttributes& a);

 private:
  std::optional<std::string> ServiceAddress(const std::string& namespace_name) const;

  mutable std::mutex mu_;
  std::map<std::string, std::string> services_;
};

}  // namespace vorn::sandbox::kube
