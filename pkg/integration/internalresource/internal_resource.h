// Raw JSON access to a member cluster's ConfigMaps, Secrets and workloads,
// handed to the container-management product unchanged: no check, no
// conversion, no state of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/integration/quarn/client.h"
#include "quarn.io/api/apps/v1alpha1/request.pb.h"

namespace vorn::integration::internalresource {

using WorkloadJSON = ::quarn::io::api::apps::v1alpha1::WorkloadJSON;

// The product's kinds: the container-management product's workload kinds
// 0 to 6, then these two.
inline constexpr int32_t kKindSecrets = 7;
inline constexpr int32_t kKindConfigmaps = 8;

// The fields of the product's three requests (both API versions); each
// operation reads the ones it passes on.
struct WorkloadByJSON {
  std::string cluster;
  std::string namespace_name;
  int32_t kind = 0;
  std::string name;
  std::string data;
  bool stable = false;
};

template <class Request>
WorkloadByJSON FromCreateRequest(const Request& r) {
  return {.cluster = r.cluster(), .namespace_name = r.namespace_(), .kind = static_cast<int32_t>(r.kind()), .data = r.data()};
}
template <class Request>
WorkloadByJSON FromUpdateRequest(const Request& r) {
  return {.cluster = r.cluster(), .namespace_name = r.namespace_(), .kind = static_cast<int32_t>(r.kind()),
          .name = r.name(), .data = r.data()};
}
template <class Request>
WorkloadByJSON FromGetRequest(const Request& r) {
  return {.cluster = r.cluster(), .namespace_name = r.namespace_(), .kind = static_cast<int32_t>(r.kind()),
          .name = r.name(), .stable = r.stable()};
}

class Interface {
 public:
  virtual ~Interface() = default;
  virtual absl::StatusOr<WorkloadJSON> CreateWorkloadByJSON(const domainobj::keys::CallContext& ctx,
                                                            const WorkloadByJSON& req) = 0;
  virtual absl::StatusOr<WorkloadJSON> GetWorkloadJSON(const domainobj::keys::CallContext& ctx,
                                                       const WorkloadByJSON& req) = 0;
  virtual absl::StatusOr<WorkloadJSON> UpdateWorkloadByJSON(const domainobj::keys::CallContext& ctx,
                                                            const WorkloadByJSON& req) = 0;
};

// Secrets and ConfigMaps go to the Core service (errors keep the call's code:
// "get configmap failed: <cause>" and the like), every other kind, undefined
// numbers included, to the Apps service unchanged.
std::unique_ptr<Interface> SelectHandler(int32_t kind, const quarn::Client& client);

}  // namespace vorn::integration::internalresource
