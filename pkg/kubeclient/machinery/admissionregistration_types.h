// admissionregistration.k8s.io/v1: validating and mutating webhook
// configurations.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pkg/kubeclient/machinery/labels.h"
#include "pkg/kubeclient/machinery/meta.h"
#include "pkg/kubeclient/machinery/resource.h"

namespace vorn::kubeclient::inline machinery {

// The underscore in namespace_ is there because namespace is a C++ keyword; the JSON key has none.
struct ServiceReference {
  std::string namespace_;
  std::string name;
  // Optional, so that equality can tell an unset path from an empty one, and an unset port from 0.
  std::optional<std::string> path;
  std::optional<int32_t> port;
  friend bool operator==(const ServiceReference&, const ServiceReference&) = default;
};

// The API wants exactly one of url and service. The JSON functions handle the two independently,
// so that choice rests with whoever fills the struct.
struct WebhookClientConfig {
  std::optional<std::string> url;
  std::optional<ServiceReference> service;
  // An empty string stands for no bundle, since the writer then leaves caBundle out.
  std::string ca_bundle;  // PEM bytes; base64 in JSON
  friend bool operator==(const WebhookClientConfig&, const WebhookClientConfig&) = default;
};

// The lists compare element by element, so two rules naming the same operations in a different
// order are unequal. An empty list leaves its key out of the JSON.
struct RuleWithOperations {
  std::vector<std::string> operations;
  std::vector<std::string> api_groups;
  std::vector<std::string> api_versions;
  std::vector<std::string> resources;
  std::optional<std::string> scope;
  friend bool operator==(const RuleWithOperations&, const RuleWithOperations&) = default;
};

// The expression is carried as plain text; converting it to or from JSON does not evaluate it.
struct MatchCondition {
  std::string name;
  std::string expression;
  friend bool operator==(const MatchCondition&, const MatchCondition&) = default;
};

// The fields common to both webhook kinds; the mutating one adds
// reinvocationPolicy.
struct Webhook {
  std::string name;
  WebhookClientConfig client_config;
  std::vector<RuleWithOperations> rules;
  std::optional<std::string> failure_policy;
  std::optional<std::string> match_policy;
  std::optional<LabelSelector> namespace_selector;
  std::optional<LabelSelector> object_selector;
  std::optional<std::string> side_effects;
  std::optional<int32_t> timeout_seconds;
  std::vector<std::string> admission_review_versions;
  std::vector<MatchCondition> match_conditions;
  std::optional<std::string> reinvocation_policy;  // mutating only
  // Compares every member, so a new field takes part in equality at once. It must still be added
  // by hand to both to_json and from_json, or a round trip loses it.
  friend bool operator==(const Webhook&, const Webhook&) = default;
};

// Has the same member names as MutatingWebhookConfiguration, and they must stay alike because one
// pair of templates reads and writes both. The types are separate so that ResourceTraits can give
// each its own kind and plural.
struct ValidatingWebhookConfiguration {
  TypeMeta type_meta;
  ObjectMeta metadata;
  std::vector<Webhook> webhooks;
  friend bool operator==(const ValidatingWebhookConfiguration&, const ValidatingWebhookConfiguration&) = default;
};

struct MutatingWebhookConfiguration {
  TypeMeta type_meta;
  ObjectMeta metadata;
  std::vector<Webhook> webhooks;
  friend bool operator==(const MutatingWebhookConfiguration&, const MutatingWebhookConfiguration&) = default;
};

// The JSON library finds these by argument-dependent lookup, so they must stay in the namespace of
// the types they convert.
void to_json(Json& j, const ServiceReference& v);
void from_json(const Json& j, ServiceReference& v);
void to_json(Json& j, const WebhookClientConfig& v);
void from_json(const Json& j, WebhookClientConfig& v);
void to_json(Json& j, const RuleWithOperations& v);
void from_json(const Json& j, RuleWithOperations& v);
void to_json(Json& j, const MatchCondition& v);
void from_json(const Json& j, MatchCondition& v);
void to_json(Json& j, const Webhook& v);
void from_json(const Json& j, Webhook& v);
void to_json(Json& j, const ValidatingWebhookConfiguration& v);
void from_json(const Json& j, ValidatingWebhookConfiguration& v);
void to_json(Json& j, const MutatingWebhookConfiguration& v);
void from_json(const Json& j, MutatingWebhookConfiguration& v);

// The initializers are positional and must follow the member order of ResourceInfo; several
// neighbours are plain strings, so a swap would still compile.
template <>
struct ResourceTraits<ValidatingWebhookConfiguration> {
  static constexpr ResourceInfo kInfo{"admissionregistration.k8s.io", "v1", "ValidatingWebhookConfiguration",
                                      "ValidatingWebhookConfigurationList", "validatingwebhookconfigurations",
                                      "validatingwebhookconfiguration", false, false};
};
template <>
struct ResourceTraits<MutatingWebhookConfiguration> {
  static constexpr ResourceInfo kInfo{"admissionregistration.k8s.io", "v1", "MutatingWebhookConfiguration",
                                      "MutatingWebhookConfigurationList", "mutatingwebhookconfigurations",
                                      "mutatingwebhookconfiguration", false, false};
};

}  // namespace vorn::kubeclient::machinery
