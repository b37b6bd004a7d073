/*
 * Builds and trims the JSON text of batch resources. ResourceJSON assembles a full document from
 * parts, LabelsJSON prepares label maps for use inside such a document, and WithoutManagedFields
 * edits text that already exists.
 */
#include "pkg/portune/biz/batchnode/resource_json.h"

#include "pkg/integration/kube/meta_conversions.h"
#include "pkg/kubeclient/machinery/meta.h"
#include "pkg/utils/strings/json_text.h"

namespace vorn::portune::biz::batchnode {

std::string ResourceJSON(const std::string& kind, const std::string& api_version,
                         const ::vorn::io::api::common::v1alpha1::ObjectMeta* meta, kubeclient::Json spec) {
  kubeclient::Json doc = kubeclient::Json::object();
  doc["kind"] = kind;
  doc["apiVersion"] = api_version;
  doc["metadata"] = integration::kube::ToKubeMetadata(meta);
  doc["spec"] = std::move(spec);
  doc["status"] = kubeclient::Json::object();
  std::string text = kubeclient::DumpJson(doc);
  // Works on the finished text, so it has to follow DumpJson.
  utils::strings::EscapeHTMLInJSON(text);
  return text;
}

std::string WithoutManagedFields(const std::string& json) {
  auto doc = kubeclient::ParseJson(json);
  if (!doc.ok() || !doc->is_object()) return json;
  auto meta = doc->find("metadata");
  // The type checks come before the erase, and text with nothing to remove goes back byte for
  // byte, without being reformatted.
  if (meta == doc->end() || !meta->is_object() || !meta->contains("managedFields")) return json;
  meta->erase("managedFields");
  return kubeclient::DumpJson(*doc);
}

kubeclient::Json LabelsJSON(const google::protobuf::Map<std::string, std::string>& labels) {
  // Protobuf maps iterate in no defined order, so sorting keeps the output stable.
  std::map<std::string, std::string> sorted(labels.begin(), labels.end());
  kubeclient::Json out = kubeclient::Json::object();
  for (const auto& [key, value] : sorted) out[key] = value;
  return out;
}

}  // namespace vorn::portune::biz::batchnode
