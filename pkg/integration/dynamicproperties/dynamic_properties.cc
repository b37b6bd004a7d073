/*
 * Reads typed settings and feature gates, stored as YAML text under separate keys of one
 * ConfigMap. A typed read fetches the ConfigMap, parses the key's text and remembers the result
 * together with the object it came from, so an unchanged object is not parsed twice. The
 * converters report bad values by throwing, and the two Parse functions turn those exceptions into
 * InvalidArgument statuses.
 */
#include "pkg/integration/dynamicproperties/dynamic_properties.h"

#include <yaml-cpp/yaml.h>

#include <atomic>

#include "absl/strings/str_cat.h"
#include "glog/logging.h"
#include "pkg/kubeclient/machinery/status.h"
#include "pkg/utils/depthlimit/yaml_load.h"

namespace vorn::integration::dynamicproperties {
namespace {

// Not derived from YAML::Exception, so the Parse functions catch it separately and put the "yaml:
// unmarshal errors:" heading before its message.
struct DecodeError {
  std::string message;
};

// Like the usual YAML decoding of a typed record: a quoted value is text and
// never fills a number.
int32_t ToInt32(const YAML::Node& n) {
  // yaml-cpp gives a quoted scalar the tag "!", so 10000 passes and "10000" in quotes is refused.
  // Mark().line counts from 0, hence the + 1.
  if (!n.IsScalar() || n.Tag() == "!") {
    throw DecodeError{absl::StrCat("line ", n.Mark().line + 1, ": cannot unmarshal !!str `", n.IsScalar() ? n.Scalar() : "",
                                   "` into int32")};
  }
  try {
    // Throws for text that is not a number and for values beyond int32, such as 3000000000; the
    // catch rewords both in the converters' own form.
    return n.as<int32_t>();
  } catch (const YAML::Exception&) {
    throw DecodeError{absl::StrCat("line ", n.Mark().line + 1, ": cannot unmarshal !!str `", n.Scalar(), "` into int32")};
  }
}

// Takes quoted and plain scalars alike and keeps the text as written, so a plain 1.10 stays "1.10"
// and does not become a number.
std::string ToText(const YAML::Node& n) {
  if (n.IsNull()) return "";
  if (!n.IsScalar()) throw DecodeError{absl::StrCat("line ", n.Mark().line + 1, ": cannot unmarshal into string")};
  return n.Scalar();
}

bool ToBool(const YAML::Node& n) {
  bool v = false;
  // The decoder looks only at the text and would accept a quoted "true", so the tag is tested
  // first.
  if (!n.IsScalar() || n.Tag() == "!" || !YAML::convert<bool>::decode(n, v)) {
    throw DecodeError{absl::StrCat("line ", n.Mark().line + 1, ": cannot unmarshal !!str `", n.IsScalar() ? n.Scalar() : "",
                                   "` into bool")};
  }
  return v;
}

// Matches keys by exact spelling and passes over unknown ones. A null document leaves `p` as it
// was. The first bad value throws with earlier fields already filled, and ParseProperties then
// returns an error in place of `p`.
void FillProperties(const YAML::Node& root, VornPortuneProperties& p) {
  if (root.IsNull()) return;
  if (!root.IsMap()) throw DecodeError{"cannot unmarshal into VornPortuneProperties"};
  for (const auto& kv : root) {
    const std::string key = kv.first.Scalar();
    const YAML::Node& v = kv.second;
    // A key without a value, as in `cloudCorePortQuic:`, keeps the field's default; without this
    // check ToInt32 would reject the null.
    if (v.IsNull()) continue;
    if (key == "kubeedgeVersions") {
      if (!v.IsSequence()) throw DecodeError{absl::StrCat("line ", v.Mark().line + 1, ": cannot unmarshal into []string")};
      for (const auto& item : v) p.kubeedge_versions.push_back(ToText(item));
    } else if (key == "offlineRegistry") {
      p.offline_registry = ToText(v);
    } else if (key == "cloudCorePortWebsocket") {
      p.cloud_core_port_websocket = ToInt32(v);
    } else if (key == "cloudCorePortQuic") {
      p.cloud_core_port_quic = ToInt32(v);
    } else if (key == "cloudCorePortHTTPServer") {
      p.cloud_core_port_http_server = ToInt32(v);
    } else if (key == "cloudCorePortCloudStream") {
      p.cloud_core_port_cloud_stream = ToInt32(v);
    } else if (key == "cloudCorePortTunnel") {
      p.cloud_core_port_tunnel = ToInt32(v);
    } else if (key == "kubeedgeCertSave") {
      p.kubeedge_cert_save = ToText(v);
    } else if (key == "vornadmDecompress") {
      p.vornadm_decompress = ToText(v);
    } else if (key == "vornadmDownloadURL") {
      p.vornadm_download_url = ToText(v);
    } else if (key == "downloadStationURL") {
      p.download_station_url = ToText(v);
    } else if (key == "keadmInitScriptName") {
      p.keadm_init_script_name = ToText(v);
    }
  }
}

}  // namespace

// Returns the key's raw text. A ConfigMap that is not found and a missing key both give an empty
// string with an OK status, so callers cannot tell them from an empty value. Other failures keep
// their status code.
absl::StatusOr<std::string> Reader::GetDynamicData(const std::string& key) const {
  const std::string name(kConfigMapName);
  auto cm = get_(namespace_, name);
  if (!cm.ok()) {
    if (kubeclient::IsApiNotFound(cm.status())) {
      LOG(WARNING) << "not found configmap " << name;
      return std::string();
    }
    return absl::Status(cm.status().code(),
                        absl::StrCat("failed to get configmap ", name, ": ", std::string(cm.status().message())));
  }
  auto it = (*cm)->data.find(key);
  return it == (*cm)->data.end() ? std::string() : it->second;
}

namespace {

absl::StatusOr<VornPortuneProperties> ParseProperties(const std::string& text) {
  VornPortuneProperties p;
  YAML::Node root;
  if (auto err = utils::depthlimit::LoadYaml(text, &root)) {
    return absl::InvalidArgumentError(absl::StrCat("failed to unmarshal data to VornPortuneProperties: ", err->what()));
  }
  try {
    FillProperties(root, p);
  } catch (const YAML::Exception& e) {
    return absl::InvalidArgumentError(absl::StrCat("failed to unmarshal data to VornPortuneProperties: ", e.what()));
  } catch (const DecodeError& e) {
    return absl::InvalidArgumentError(
        absl::StrCat("failed to unmarshal data to VornPortuneProperties: yaml: unmarshal errors:\n  ", e.message));
  }
  return p;
}

// Gives one gate per list item, in order. A null item still adds a gate with default fields, while
// an item that is neither map nor null fails the whole list.
absl::StatusOr<std::vector<FeatureGate>> ParseFeatureGates(const std::string& text) {
  std::vector<FeatureGate> gates;
  YAML::Node root;
  if (auto err = utils::depthlimit::LoadYaml(text, &root)) {
    return absl::InvalidArgumentError(absl::StrCat("failed to unmarshal data to FeatureGates: ", err->what()));
  }
  try {
    if (!root.IsNull()) {
      if (!root.IsSequence()) throw DecodeError{"cannot unmarshal into []FeatureGate"};
      for (const auto& item : root) {
        FeatureGate gate;
        if (item.IsMap()) {
          // A missing key yields a node that tests false, and `name:` without a value yields null;
          // both leave the default in place.
          if (item["name"] && !item["name"].IsNull()) gate.name = ToText(item["name"]);
          if (item["enable"] && !item["enable"].IsNull()) gate.enable = ToBool(item["enable"]);
        } else if (!item.IsNull()) {
          throw DecodeError{absl::StrCat("line ", item.Mark().line + 1, ": cannot unmarshal into FeatureGate")};
        }
        gates.push_back(std::move(gate));
      }
    }
  } catch (const YAML::Exception& e) {
    return absl::InvalidArgumentError(absl::StrCat("failed to unmarshal data to FeatureGates: ", e.what()));
  } catch (const DecodeError& e) {
    return absl::InvalidArgumentError(
        absl::StrCat("failed to unmarshal data to FeatureGates: yaml: unmarshal errors:\n  ", e.message));
  }
  return gates;
}

}  // namespace

// Reads one key as T, using `memo` to skip parsing. The memo is matched by the identity of the
// ConfigMap, not by its text, so an object changed in place would go on giving the old value.
template <class T>
absl::StatusOr<T> Reader::Read(const std::string& key, std::atomic<std::shared_ptr<const Parsed<T>>>& memo,
                               absl::StatusOr<T> (*parse)(const std::string&)) const {
  auto cm = get_(namespace_, std::string(kConfigMapName));
  if (!cm.ok() || *cm == nullptr) {
    // Absent or failed lookups answer as a raw read does.
    auto text = GetDynamicData(key);
    if (!text.ok()) return text.status();
    return parse(*text);
  }
  if (auto parsed = memo.load(); parsed && parsed->source == *cm) return parsed->value;
  auto it = (*cm)->data.find(key);
  absl::StatusOr<T> value = parse(it == (*cm)->data.end() ? std::string() : it->second);
  // A failed parse is stored too, so bad text is not parsed again until a different ConfigMap
  // object arrives. Threads that miss together may each parse, and the last store stays.
  memo.store(std::make_shared<const Parsed<T>>(Parsed<T>{*cm, value}));
  return value;
}

absl::StatusOr<VornPortuneProperties> Reader::GetVornPortuneProperties() const {
  // Each key has its own memo, so reading the properties does not displace the parsed feature
  // gates.
  return Read<VornPortuneProperties>(std::string(kVornPortunePropertiesKey), properties_, &ParseProperties);
}

absl::StatusOr<std::vector<FeatureGate>> Reader::GetFeatureGates() const {
  return Read<std::vector<FeatureGate>>(std::string(kFeatureGatesKey), feature_gates_, &ParseFeatureGates);
}

std::shared_ptr<const Reader> NewReader(kubeclient::KubeInformerFactory& informer, const std::string& namespace_name) {
  auto lister = informer.ConfigMaps().Lister();
  // The lister is captured by value because the local variable is gone by the time the Reader
  // calls the function.
  return std::make_shared<const Reader>(
      [lister](const std::string& ns, const std::string& name) { return lister.Namespace(ns).Get(name); },
      namespace_name);
}

absl::Status NotInitialisedError() { return absl::FailedPreconditionError("dynamic properties are not initialised"); }

}  // namespace vorn::integration::dynamicproperties
