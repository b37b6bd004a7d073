/*
 * Converts webhook configurations between the C++ structs and Kubernetes JSON, with a to_json and
 * from_json pair for each type. The JSON library does the recursion: a configuration holds
 * webhooks, and a webhook holds its client config, rules and match conditions, each converted by
 * its own pair. A writer replaces j as a whole, and the keys come out in the order they are set
 * here, not in the order of the struct. A reader resets its target first, so nothing from an
 * earlier read survives.
 */
#include "pkg/kubeclient/machinery/admissionregistration_types.h"

#include <stdexcept>

#include "absl/strings/escaping.h"

namespace vorn::kubeclient::inline machinery {

void to_json(Json& j, const ServiceReference& v) {
  j = Json::object();
  j["namespace"] = v.namespace_;
  j["name"] = v.name;
  WriteOptional(j, "path", v.path);
  WriteOptional(j, "port", v.port);
}

void from_json(const Json& j, ServiceReference& v) {
  v = {};
  ReadField(j, "namespace", v.namespace_);
  ReadField(j, "name", v.name);
  ReadField(j, "path", v.path);
  ReadField(j, "port", v.port);
}

void to_json(Json& j, const WebhookClientConfig& v) {
  j = Json::object();
  WriteOptional(j, "url", v.url);
  WriteOptional(j, "service", v.service);
  // An empty bundle leaves the key out. The bytes "foo" are written as "Zm9v".
  if (!v.ca_bundle.empty()) j["caBundle"] = absl::Base64Escape(v.ca_bundle);
}

void from_json(const Json& j, WebhookClientConfig& v) {
  v = {};
  ReadField(j, "url", v.url);
  ReadField(j, "service", v.service);
  std::string b64;
  ReadField(j, "caBundle", b64);
  // Decoding goes through a local so that base64 text never lands in ca_bundle. Empty text skips
  // decoding; text that can't be decoded throws, and FromJson turns that into an InvalidArgument
  // status with this message.
  if (!b64.empty() && !absl::Base64Unescape(b64, &v.ca_bundle)) throw std::invalid_argument("illegal base64 data in caBundle");
}

void to_json(Json& j, const RuleWithOperations& v) {
  // Starting from an object instead of the default null keeps the result {} even if no line below
  // adds a key.
  j = Json::object();
  SetIfNotEmpty(j, "operations", v.operations);
  SetIfNotEmpty(j, "apiGroups", v.api_groups);
  SetIfNotEmpty(j, "apiVersions", v.api_versions);
  SetIfNotEmpty(j, "resources", v.resources);
  WriteOptional(j, "scope", v.scope);
}

void from_json(const Json& j, RuleWithOperations& v) {
  v = {};
  ReadField(j, "operations", v.operations);
  ReadField(j, "apiGroups", v.api_groups);
  ReadField(j, "apiVersions", v.api_versions);
  ReadField(j, "resources", v.resources);
  ReadField(j, "scope", v.scope);
}

// The library takes a list of pairs that each start with a string as an object, not as an array.
// Both keys are written even when their texts are empty.
void to_json(Json& j, const MatchCondition& v) { j = Json{{"name", v.name}, {"expression", v.expression}}; }

void from_json(const Json& j, MatchCondition& v) {
  v = {};
  ReadField(j, "name", v.name);
  ReadField(j, "expression", v.expression);
}

void to_json(Json& j, const Webhook& v) {
  j = Json::object();
  j["name"] = v.name;
  // Set unconditionally, so the key is there even for a client config with nothing in it.
  j["clientConfig"] = v.client_config;
  SetIfNotEmpty(j, "rules", v.rules);
  WriteOptional(j, "failurePolicy", v.failure_policy);
  WriteOptional(j, "matchPolicy", v.match_policy);
  WriteOptional(j, "namespaceSelector", v.namespace_selector);
  WriteOptional(j, "objectSelector", v.object_selector);
  WriteOptional(j, "sideEffects", v.side_effects);
  WriteOptional(j, "timeoutSeconds", v.timeout_seconds);
  SetIfNotEmpty(j, "admissionReviewVersions", v.admission_review_versions);
  // Written for whichever kind carries it, so a validating webhook has to leave the field unset.
  WriteOptional(j, "reinvocationPolicy", v.reinvocation_policy);
  SetIfNotEmpty(j, "matchConditions", v.match_conditions);
}

// A read that throws leaves v with the fields read up to that point, so v is only meaningful after
// success.
void from_json(const Json& j, Webhook& v) {
  v = {};
  ReadField(j, "name", v.name);
  ReadField(j, "clientConfig", v.client_config);
  ReadField(j, "rules", v.rules);
  ReadField(j, "failurePolicy", v.failure_policy);
  ReadField(j, "matchPolicy", v.match_policy);
  ReadField(j, "namespaceSelector", v.namespace_selector);
  ReadField(j, "objectSelector", v.object_selector);
  ReadField(j, "sideEffects", v.side_effects);
  ReadField(j, "timeoutSeconds", v.timeout_seconds);
  ReadField(j, "admissionReviewVersions", v.admission_review_versions);
  ReadField(j, "reinvocationPolicy", v.reinvocation_policy);
  ReadField(j, "matchConditions", v.match_conditions);
}

namespace {
// Serves both configuration kinds; C needs members named type_meta, metadata and webhooks. The
// metadata key is always set, webhooks only if the list has entries.
template <class C>
void WriteConfig(Json& j, const C& v) {
  j = Json::object();
  WriteTypeMeta(j, v.type_meta);
  j["metadata"] = v.metadata;
  SetIfNotEmpty(j, "webhooks", v.webhooks);
}
template <class C>
void ReadConfig(const Json& j, C& v) {
  v = {};
  ReadTypeMeta(j, v.type_meta);
  ReadField(j, "metadata", v.metadata);
  ReadField(j, "webhooks", v.webhooks);
}
}  // namespace

void to_json(Json& j, const ValidatingWebhookConfiguration& v) { WriteConfig(j, v); }
void from_json(const Json& j, ValidatingWebhookConfiguration& v) { ReadConfig(j, v); }
void to_json(Json& j, const MutatingWebhookConfiguration& v) { WriteConfig(j, v); }
void from_json(const Json& j, MutatingWebhookConfiguration& v) { ReadConfig(j, v); }

}  // namespace vorn::kubeclient::machinery
