/*
 * Copies a JSON object with kind and apiVersion written first, skipping the source's own pair so
 * that the given values win.
 */
#include "pkg/kubeclient/machinery/resource.h"

namespace vorn::kubeclient::inline machinery {

Json WithTypeMeta(const Json& obj, std::string_view kind, std::string_view api_version) {
  Json out = Json::object();
  out["kind"] = std::string(kind);
  out["apiVersion"] = std::string(api_version);
  // Anything but an object yields only the two keys.
  if (obj.is_object()) {
    for (auto it = obj.begin(); it != obj.end(); ++it) {
      if (it.key() != "kind" && it.key() != "apiVersion") out[it.key()] = it.value();
    }
  }
  return out;
}

}  // namespace vorn::kubeclient::machinery
