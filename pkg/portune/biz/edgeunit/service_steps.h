// The steps of the EdgeUnits RPCs that do not depend on the API version's
// messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "common/v1alpha1/page.pb.h"
#include "pkg/domainobj/config/portune_config.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/domainobj/access/grants.h"
#include "pkg/kubeclient/client/http_client.h"
#include "pkg/portune/biz/edgeunit/edgeunit.h"

namespace vorn::portune::biz::edgeunit {

// Answers carry this in place of a stored registry password; an update that
// sends it back keeps the stored one.
inline constexpr std::string_view kPasswordMask = "******";

// Makes the call's audit record name the EdgeUnit resource and its member
// cluster; verb "Create", "Update" or "Delete".
void OverrideAuditInfo(const domainobj::keys::CallContext& ctx, const std::string& name, const std::string& cluster,
                       const std::string& verb);

// A page size below 0 cannot cut a page.
absl::Status CheckPageSize(int32_t page, int32_t page_size);
::vorn::io::api::common::v1alpha1::Pagination ListPagination(int32_t page, int32_t page_size, int64_t total);

// The unit's cloud-core host text split at every ",", pieces as they are.
std::vector<std::string> CloudCoreHostIPs(const EdgeUnit& unit);

struct ComponentsRepository {
  std::string kubeedge;
  std::string vorn;
};
ComponentsRepository ComponentsRepositoryOf(const EdgeUnit& unit, const domainobj::config::EdgeUnit& cfg);

struct ResourcePolicyItem {
  std::string name;
  std::string version;  // the policy's apiVersion as read
  std::string desc_zh;
  std::string desc_en;
};
// Every policy, read from the API, by ascending order number.
absl::StatusOr<std::vector<ResourcePolicyItem>> ListResourcePolicyItems(
    const kubeclient::Context& ctx, const ::vorn::api::crds::clientset::Interface& crdcli);

}  // namespace vorn::portune::biz::edgeunit
