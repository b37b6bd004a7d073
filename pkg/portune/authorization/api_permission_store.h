// Where the permission table is kept: the ConfigMap "api-permission-config"
// of the product namespace, key "config.yaml".
#pragma once

#include <map>
#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "pkg/portune/authorization/api_permission.h"

namespace vorn::portune::authorization {

inline constexpr char kAPIPermissionConfigMap[] = "api-permission-config";
inline constexpr char kAPIPermissionKey[] = "config.yaml";

// The data of one ConfigMap of the management cluster.
class ConfigMapReader {
 public:
  virtual ~ConfigMapReader() = default;
  virtual absl::StatusOr<std::map<std::string, std::string>> GetConfigMapData(const std::string& ns,
                                                                              const std::string& name) = 0;
};

class APIPermissionStore {
 public:
  APIPermissionStore(std::shared_ptr<ConfigMapReader> kube_cli, std::string ns, std::string cm_name)
      : kube_cli_(std::move(kube_cli)), namespaces_(std::move(ns)), cm_name_(std::move(cm_name)) {}

  // "failed to get configmap: <cause>", "failed to parse YAML config: <cause>".
  absl::StatusOr<APIPermissions> GetAPIPermissions() const;

 private:
  std::shared_ptr<ConfigMapReader> kube_cli_;
  std::string namespaces_;
  std::string cm_name_;
};

}  // namespace vorn::portune::authorization
