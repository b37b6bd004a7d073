/*
 * Converts between a registry credential record and the secret that carries it. ToSecret writes
 * the credentials as JSON, encodes the text in base64 and stores it under one key; NewWithSecret
 * checks a secret and undoes those steps in reverse. SecretJSON then writes a whole secret as text
 * for a request. Name and namespace travel in the secret's metadata and are not part of the
 * encoded JSON.
 */
#include "pkg/integration/quarn/docker_config.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "pkg/utils/depthlimit/json_parse.h"
#include "pkg/utils/strings/json_text.h"

namespace vorn::integration::quarn {
namespace {

namespace core = ::quarn::io::api::core::v1alpha1;

// Standard alphabet with padding: absl also takes unpadded text, which the
// secret's peers never write.
bool DecodeStdBase64(const std::string& text, std::string* out) {
  // "e30=" is four characters long and decodes to "{}". The unpadded "e30" has three and is
  // refused before absl, which would accept it, sees it.
  return text.size() % 4 == 0 && absl::Base64Unescape(text, out);
}

}  // namespace

DockerConfig& DockerConfig::AddAuth(const std::string& registry, DockerAuth auth) {
  // Creates the map on first use, since dereferencing an empty optional is undefined.
  if (!auths) auths.emplace();
  (*auths)[registry] = std::move(auth);
  return *this;
}

absl::StatusOr<core::Secret> DockerConfig::ToSecret() const {
  // Keys in the record's order, as the secret's other writers put them.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // An absent map is written as "auths":null, an empty one as "auths":{}. NewWithSecret keeps the
  // two apart when reading.
  nlohmann::ordered_json auths_json = nullptr;
  if (auths) {
    auths_json = nlohmann::ordered_json::object();
    for (const auto& [host, auth] : *auths) {
      nlohmann::ordered_json entry = nlohmann::ordered_json::object();
      entry["username"] = auth.username;
      entry["password"] = auth.password;
      auths_json[host] = std::move(entry);
    }
  }
  j["auths"] = std::move(auths_json);
  // An indent of -1 gives compact text. With the replace handler, bytes that are not valid UTF-8
  // become the replacement character, where the default handler would throw.
  std::string text = j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  // Works on the finished text: escapes put into the values earlier would have their backslashes
  // escaped again by dump.
  utils::strings::EscapeHTMLInJSON(text);
  core::Secret secret;
  secret.mutable_metadata()->set_name(name);
  secret.mutable_metadata()->set_namespace_(namespace_name);
  secret.set_type(kDockerConfigJsonType);
  (*secret.mutable_data())[kDockerConfigJsonKey] = absl::Base64Escape(text);
  return secret;
}

// The checks run from the outside in: null, type, key, base64, JSON. The first that fails decides
// the message, and the later steps rely on the earlier ones.
absl::StatusOr<DockerConfig> NewWithSecret(const core::Secret* secret) {
  if (secret == nullptr) return absl::InvalidArgumentError("the func NewWithSecret(..) arg of secret is nil");
  const std::string& name = secret->metadata().name();
  if (secret->type() != kDockerConfigJsonType) {
    return absl::InvalidArgumentError(
        absl::StrCat("the func NewWithSecret(..) arg of secret ", name, " unsupports type ", secret->type()));
  }
  auto it = secret->data().find(kDockerConfigJsonKey);
  if (it == secret->data().end() || it->second.empty()) {
    return absl::InvalidArgumentError(
        absl::StrCat("the func NewWithSecret(..) arg of secret ", name, " no .dockerconfigjson key or data is empty"));
  }
  std::string raw;
  if (!DecodeStdBase64(it->second, &raw)) {
    return absl::InvalidArgumentError(
        absl::StrCat("failed to decode base64 ", name, " DockerConfig: illegal base64 data"));
  }
  DockerConfig config;
  auto parsed = utils::depthlimit::ParseJson(raw);
  if (!parsed.ok()) {
    return absl::InvalidArgumentError(
        absl::StrCat("failed to parse secret ", name, " DockerConfig: ", parsed.status().message()));
  }
  // Parse failures arrive as a status above. The try block is for values of the wrong kind, such
  // as a number as username, where get throws.
  try {
    const nlohmann::json& j = *parsed;
    if (!j.is_object()) {
      return absl::InvalidArgumentError(
          absl::StrCat("failed to parse secret ", name, " DockerConfig: not a JSON object"));
    }
    // A missing "auths" and a null one both leave the map absent.
    if (auto a = j.find("auths"); a != j.end() && !a->is_null()) {
      config.auths.emplace();
      for (const auto& [host, auth] : a->items()) {
        DockerAuth entry;
        // The contains check must come first, because reading a missing key from a const object is
        // undefined. A missing or null field leaves the string empty.
        if (auth.contains("username") && !auth["username"].is_null()) entry.username = auth["username"].get<std::string>();
        if (auth.contains("password") && !auth["password"].is_null()) entry.password = auth["password"].get<std::string>();
        (*config.auths)[host] = std::move(entry);
      }
    }
  } catch (const nlohmann::json::exception& e) {
    return absl::InvalidArgumentError(absl::StrCat("failed to parse secret ", name, " DockerConfig: ", e.what()));
  }
  config.namespace_name = secret->metadata().namespace_();
  config.name = name;
  return config;
}

std::string SecretJSON(const core::Secret& secret) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  nlohmann::ordered_json meta = nlohmann::ordered_json::object();
  if (!secret.metadata().name().empty()) meta["name"] = secret.metadata().name();
  if (!secret.metadata().namespace_().empty()) meta["namespace"] = secret.metadata().namespace_();
  if (!meta.empty()) j["metadata"] = std::move(meta);
  if (secret.immutable()) j["immutable"] = true;
  if (!secret.data().empty()) {
    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    // A protobuf map has no fixed iteration order. Copying it into a sorted map gives the same
    // text for the same secret.
    std::map<std::string, std::string> sorted(secret.data().begin(), secret.data().end());
    // The values are already base64 text and go in as they are; encoding them here would do it
    // twice.
    for (const auto& [k, v] : sorted) data[k] = v;
    j["data"] = std::move(data);
  }
  if (!secret.type().empty()) j["type"] = secret.type();
  return j.dump();
}

}  // namespace vorn::integration::quarn
