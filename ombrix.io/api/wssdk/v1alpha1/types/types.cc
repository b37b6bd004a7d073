/*
 * Turns quota settings into plain text maps, merges permissions without duplicates, translates
 * role type words and judges whether a permission belongs to a workspace. That last check takes
 * its product table as an argument, and the built-in table comes from WorkspacePermissions.
 */
#include "ombrix.io/api/wssdk/v1alpha1/types/types.h"

namespace ombrix::api::wssdk::v1alpha1::types {

std::map<std::string, std::string> ToMap(const std::optional<QuotaSetting>& setting) {
  std::map<std::string, std::string> out;
  if (!setting) return out;
  for (const auto& [type, value] : *setting) out[type.String()] = value;
  return out;
}

void MemberPermissions::AddPermission(const std::set<std::string>& perms) {
  for (const auto& p : perms) {
    // The set decides whether a permission is new and the vector keeps arrival order, so both must
    // change together.
    if (permissions_map.insert(p).second) permissions.push_back(p);
  }
}

RoleType TransformRoleType(std::string_view type_word) {
  if (type_word == "internal") return RoleType("system");
  if (type_word == "custom") return RoleType("custom");
  return RoleType();
}

const WorkspacePermissionTable& WorkspacePermissions() {
  // Module names are the peers' own spellings, typos included.
  static const WorkspacePermissionTable table = {
      {"tessik", {}},
      {"brenvo", {}},
      {"durrit", {}},
      {"yarrex",
       {"devloper-overview", "developer-serving", "devloper-job-analysis", "devloper-data-management",
        "developer-labeling-instances", "developer-models", "devloper-job-center", "devloper-queues",
        "devloper-notebook"}},
      {"corvale", {"connectedregistry", "image"}},
      {"ombrix", {"workspace"}},
  };
  return table;
}

bool IsWorkspacePermission(const WorkspacePermissionTable& table, std::string_view permission) {
  if (permission.empty()) return false;
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = permission.find('.', start);
    parts.push_back(permission.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Exactly three parts are needed: "corvale.image.get" passes, "corvale.image" does not.
  if (parts.size() != 3) return false;
  // A wildcard product passes whatever its module is.
  if (parts[0] == "*") return true;
  auto row = table.find(parts[0]);
  if (row == table.end()) return false;
  if (row->second.empty()) return true;
  // The outer map can search by string_view, but this set cannot, hence the temporary string.
  return row->second.count(std::string(parts[1])) > 0;
}

}  // namespace ombrix::api::wssdk::v1alpha1::types
