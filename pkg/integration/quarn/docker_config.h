// The content of an image pull secret of type "kubernetes.io/dockerconfigjson".
#pragma once

#include <map>
#include <optional>
#include <string>

#include "absl/status/statusor.h"
#include "quarn.io/api/core/v1alpha1/secret.pb.h"

namespace vorn::integration::quarn {

inline constexpr char kDockerConfigJsonType[] = "kubernetes.io/dockerconfigjson";
inline constexpr char kDockerConfigJsonKey[] = ".dockerconfigjson";

struct DockerAuth {
  std::string username;
  std::string password;
  friend bool operator==(const DockerAuth&, const DockerAuth&) = default;
};

// Namespace and name identify the secret; only auths is its JSON.
struct DockerConfig {
  std::string namespace_name;
  std::string name;
  // Registry host → credentials; absent until the first entry.
  std::optional<std::map<std::string, DockerAuth>> auths;

  // Adds or replaces the entry of one registry.
  DockerConfig& AddAuth(const std::string& registry, DockerAuth auth);
  // The secret with the base64 of the JSON under ".dockerconfigjson".
  absl::StatusOr<::quarn::io::api::core::v1alpha1::Secret> ToSecret() const;
};

// Null when the caller has no secret.
absl::StatusOr<DockerConfig> NewWithSecret(const ::quarn::io::api::core::v1alpha1::Secret* secret);

// The JSON text of a secret as quarn takes it: field names as keys, empty
// fields left out.
std::string SecretJSON(const ::quarn::io::api::core::v1alpha1::Secret& secret);

}  // namespace vorn::integration::quarn
