/*
 * Turns units, settings and page numbers into parts of an RPC answer, and writes the audit fields
 * of a call. Most steps compute from their arguments alone; listing the resource policies also
 * reads the API, sorts the result and then fills in the descriptions item by item, so a bad
 * description costs its own texts and not the list. ListPagination accepts a negative size as it
 * is, and CheckPageSize is the step that refuses one for paged requests.
 */
#include "pkg/portune/biz/edgeunit/service_steps.h"

#include <algorithm>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "glog/logging.h"
#include "pkg/domainobj/access/decision.h"
#include "pkg/domainobj/keys/metadata_readers.h"
#include "pkg/domainobj/keys/override_audit.h"
#include "pkg/integration/kube/sort.h"
#include "pkg/kubeclient/machinery/json.h"
#include "staging/src/vorn.io/api/crds/core/v1alpha1/policy_annotations.h"

namespace vorn::portune::biz::edgeunit {
namespace {

namespace kube = ::vorn::kubeclient;
namespace policy = ::vorn::api::crds::core::v1alpha1;

// Texts under "zh" and "en"; a value that is no JSON object of texts leaves
// both empty, with a warning.
void ReadDescription(const policy::EdgeUnitResourcePolicy& p, ResourcePolicyItem& item) {
  auto it = p.metadata.annotations.find(std::string(policy::kResourcePolicyDescAnnotation));
  if (it == p.metadata.annotations.end() || it->second.empty()) return;
  auto parsed = kube::ParseJson(it->second);
  absl::Status err = parsed.status();
  // A JSON null passes as an empty description without a warning; an array, number or bare text is
  // an error.
  if (err.ok() && !parsed->is_object() && !parsed->is_null()) {
    err = absl::InvalidArgumentError(absl::StrCat("cannot unmarshal ", parsed->type_name(), " into a map of strings"));
  }
  // The texts are held back until the whole object has been read. With {"zh":"x","en":5} the
  // number is an error, so zh stays empty too.
  std::string zh, en;
  if (err.ok() && parsed->is_object()) {
    for (auto& [key, value] : parsed->items()) {
      if (value.is_null()) continue;
      // This applies to keys other than zh and en as well: {"en":"x","fr":1} also leaves both
      // texts empty.
      if (!value.is_string()) {
        err = absl::InvalidArgumentError(absl::StrCat("cannot unmarshal ", value.type_name(), " into the text of ", key));
        break;
      }
      if (key == "zh") zh = value.get<std::string>();
      if (key == "en") en = value.get<std::string>();
    }
  }
  if (!err.ok()) {
    LOG(WARNING) << "failed to unmarshal edgeunit resourcepolicy desc, err: " << err.message();
    return;
  }
  item.desc_zh = std::move(zh);
  item.desc_en = std::move(en);
}

}  // namespace

void OverrideAuditInfo(const domainobj::keys::CallContext& ctx, const std::string& name, const std::string& cluster,
                       const std::string& verb) {
  // The setter collects the fields first, and the final step applies them to the call, so it has
  // to stay last.
  auto setter = domainobj::keys::NewOverrideAuditSetter();
  setter.SetObjectRef(name, "", "EdgeUnit", "core.vorn.io", "v1beta1");
  setter.SetVerb(verb);
  setter.SetCluster(cluster);
  setter.ToOverrideAuditContext(ctx);
}

absl::Status CheckPageSize(int32_t page, int32_t page_size) {
  // A negative page asks for the whole list, where the size cuts nothing, so it is not checked.
  // Page 0 counts as paged.
  if (page >= 0 && page_size < 0) {
    return absl::InvalidArgumentError(absl::StrCat("invalid page size ", page_size, ": must not be negative"));
  }
  return absl::OkStatus();
}

::vorn::io::api::common::v1alpha1::Pagination ListPagination(int32_t page, int32_t page_size, int64_t total) {
  ::vorn::io::api::common::v1alpha1::Pagination out;
  if (page == 0) page = 1;
  int64_t size = page_size;
  // Size 0 means 10, except for page -1, where the one page is as large as the total.
  if (size == 0) size = page == -1 ? total : 10;
  int64_t pages = 1;
  // Rounds up: 25 units by 10 give 34 / 10 = 3 pages. The test for a positive size keeps an empty
  // unpaged list, whose size is 0, from dividing by zero, and a negative size stays at one page.
  if (total > size && size > 0) pages = (total + size - 1) / size;
  out.set_page(page);
  out.set_page_size(static_cast<int32_t>(size));
  out.set_pages(static_cast<int32_t>(pages));
  out.set_total(static_cast<int32_t>(total));
  return out;
}

std::vector<std::string> CloudCoreHostIPs(const EdgeUnit& unit) {
  // An empty host gives one empty piece, not an empty list, and "a,,b," gives four pieces.
  return absl::StrSplit(unit.spec.cloud_core_protocol.cloudcore_host, ',');
}

ComponentsRepository ComponentsRepositoryOf(const EdgeUnit& unit, const domainobj::config::EdgeUnit& cfg) {
  if (const auto& repo = unit.spec.customize_repository) {
    // The resource keeps no product repository of a customised one.
    return {absl::StrCat(repo->registry, "/", repo->kubeedge_image_repository), ""};
  }
  return {cfg.kubeedge_image_repo, cfg.vorn_image_repo};
}

absl::StatusOr<std::vector<ResourcePolicyItem>> ListResourcePolicyItems(
    const kube::Context& ctx, const ::vorn::api::crds::clientset::Interface& crdcli) {
  auto listed = crdcli.CoreV1alpha1().EdgeUnitResourcePolicies().List(ctx);
  if (!listed.ok()) return absl::InternalError(listed.status().message());
  std::vector<policy::EdgeUnitResourcePolicy>& policies = listed->items;
  // The sort is not stable, so policies that compare equal may come out in any order.
  std::sort(policies.begin(), policies.end(),
            [](const auto& a, const auto& b) { return integration::kube::OrderNumberASCLess(a, b); });
  std::vector<ResourcePolicyItem> items;
  items.reserve(policies.size());
  for (const auto& p : policies) {
    ResourcePolicyItem& item = items.emplace_back();
    item.name = p.metadata.name;
    item.version = p.type_meta.api_version;
    ReadDescription(p, item);
  }
  return items;
}

}  // namespace vorn::portune::biz::edgeunit
