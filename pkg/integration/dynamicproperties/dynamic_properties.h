// Settings that change with the installation, read afresh on every call from
// the ConfigMap "dynamic-properties-config" in the informer's cache.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "pkg/kubeclient/client/kube_informers.h"
#include "pkg/kubeclient/machinery/core_types.h"

namespace vorn::integration::dynamicproperties {

inline constexpr std::string_view kConfigMapName = "dynamic-properties-config";
inline constexpr std::string_view kVornPortunePropertiesKey = "vornPortuneProperties";
inline constexpr std::string_view kFeatureGatesKey = "featureGates";

struct VornPortuneProperties {
  std::vector<std::string> kubeedge_versions;  // kubeedgeVersions
  std::string offline_registry;                // offlineRegistry
  int32_t cloud_core_port_websocket = 0;       // cloudCorePortWebsocket
  int32_t cloud_core_port_quic = 0;            // cloudCorePortQuic
  int32_t cloud_core_port_http_server = 0;     // cloudCorePortHTTPServer
  int32_t cloud_core_port_cloud_stream = 0;    // cloudCorePortCloudStream
  int32_t cloud_core_port_tunnel = 0;          // cloudCorePortTunnel
  std::string kubeedge_cert_save;              // kubeedgeCertSave
  std::string vornadm_decompress;              // vornadmDecompress
  std::string vornadm_download_url;            // vornadmDownloadURL
  std::string download_station_url;            // downloadStationURL
  std::string keadm_init_script_name;          // keadmInitScriptName
  friend bool operator==(const VornPortuneProperties&, const VornPortuneProperties&) = default;
};

struct FeatureGate {
  std::string name;
  bool enable = false;
  friend bool operator==(const FeatureGate&, const FeatureGate&) = default;
};

// A ConfigMap of a namespace from the cache; NotFound when absent.
using ConfigMapGetter =
    std::function<absl::StatusOr<std::shared_ptr<const kubeclient::ConfigMap>>(const std::string& ns, const std::string& name)>;

// Each read looks the ConfigMap up again, so a change shows at once; a
// value is parsed once per ConfigMap object the cache holds.
class Reader {
 public:
  Reader(ConfigMapGetter get, std::string namespace_name) : get_(std::move(get)), namespace_(std::move(namespace_name)) {}

  absl::StatusOr<VornPortuneProperties> GetVornPortuneProperties() const;
  absl::StatusOr<std::vector<FeatureGate>> GetFeatureGates() const;
  // The raw value of one key; empty for an absent key or ConfigMap.
  absl::StatusOr<std::string> GetDynamicData(const std::string& key) const;

 private:
  // What was parsed from one ConfigMap object; holding the object keeps
  // its address from being reused by a newer one.
  template <class T>
  struct Parsed {
    std::shared_ptr<const kubeclient::ConfigMap> source;
    absl::StatusOr<T> value;
  };
  template <class T>
  absl::StatusOr<T> Read(const std::string& key, std::atomic<std::shared_ptr<const Parsed<T>>>& memo,
                         absl::StatusOr<T> (*parse)(const std::string&)) const;

  ConfigMapGetter get_;
  std::string namespace_;
  mutable std::atomic<std::shared_ptr<const Parsed<VornPortuneProperties>>> properties_;
  mutable std::atomic<std::shared_ptr<const Parsed<std::vector<FeatureGate>>>> feature_gates_;
};

// A reader over the ConfigMap informer and the product namespace; start-up
// makes one and hands it to the modules.
std::shared_ptr<const Reader> NewReader(kubeclient::KubeInformerFactory& informer, const std::string& namespace_name);
// What a read answers where no reader was handed down: FailedPrecondition
// "dynamic properties are not initialised".
absl::Status NotInitialisedError();

}  // namespace vorn::integration::dynamicproperties
