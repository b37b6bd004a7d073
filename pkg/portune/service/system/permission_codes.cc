/*
 * Turns role records into permission codes by matching the words inside each code's enumeration
 * name. PermissionsToCodes collects names in a set that callers can pass through several rounds,
 * and CodeNumbers then maps the names to one enumeration's numbers.
 */
#include "pkg/portune/service/system/permission_codes.h"

#include <algorithm>

#include "absl/strings/match.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "glog/logging.h"
#include "system/v1alpha1/types/types.pb.h"

namespace vorn::portune::service::system {

using ::ombrix::api::wssdk::v1alpha1::types::Perms;

const std::vector<std::string>& PermissionCodeNames() {
  // Built on the first call and shared afterwards, so the returned reference stays valid.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    const auto* codes = ::vorn::io::api::system::v1alpha1::types::PermissionCode_descriptor();
    for (int i = 0; i < codes->value_count(); ++i) out.push_back(codes->value(i)->name());
    return out;
  }();
  return names;
}

void PermissionsToCodes(std::set<std::string>& codes, const std::vector<Perms>& records) {
  for (const std::string& name : PermissionCodeNames()) {
    // At most two splits, so "vorn_edgeunit_get" gives "vorn", "edgeunit" and "get", and further
    // underscores would stay in the action. A name with fewer parts is logged and can be granted
    // by no record, "*" included.
    std::vector<std::string> parts = absl::StrSplit(name, absl::MaxSplits('_', 2));
    if (parts.size() != 3) {
      LOG(WARNING) << "can not parse permission " << name;
      continue;
    }
    const std::string& resource = parts[1];
    const std::string& action = parts[2];
    for (const Perms& record : records) {
      if (record.resource_type != "*" && !absl::EqualsIgnoreCase(record.resource_type, resource)) continue;
      const bool granted = std::any_of(record.actions.begin(), record.actions.end(), [&](const std::string& a) {
        return a == "*" || absl::EqualsIgnoreCase(a, action);
      });
      if (granted) {
        codes.insert(name);
        // One granting record is enough; the rest could add nothing.
        break;
      }
    }
  }
}

std::vector<int> CodeNumbers(const std::set<std::string>& codes, const google::protobuf::EnumDescriptor& codes_enum) {
  std::vector<int> numbers;
  for (const std::string& name : codes) {
    if (const auto* value = codes_enum.FindValueByName(name)) numbers.push_back(value->number());
  }
  // The set iterates by name, so the numbers need sorting.
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

std::string FormatPerms(const std::vector<Perms>& records) {
  return "[" +
         absl::StrJoin(records, " ",
                       [](std::string* out, const Perms& p) {
                         absl::StrAppend(out, "{", p.resource_type, " [", absl::StrJoin(p.actions, " "), "]}");
                       }) +
         "]";
}

}  // namespace vorn::portune::service::system
