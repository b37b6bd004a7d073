// Permission texts: product, resource type and action joined by ".". A role's
// pattern may hold "*", which stands for one or more characters other than
// "."; every other character of a pattern is literal.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::api::wssdk::v1alpha1 {

// The parts of a text split at every "."; empty parts count.
std::vector<std::string_view> SplitPermission(std::string_view text);

// One permission pattern of a role, prepared once per rebuild.
class Permission {
 public:
  explicit Permission(std::string text);

  const std::string& Text() const { return text_; }
  // Without "*" the pattern is compared exactly.
  bool HasPattern() const { return has_pattern_; }
  // Whether the pattern matches the whole permission text.
  bool Check(std::string_view permission) const;

 private:
  std::string text_;
  bool has_pattern_ = false;
};

// Exactly three parts, the first "*" or the product word.
bool PermEqualGProduct(std::string_view permission, std::string_view gproduct);

// Role name -> the watched permissions that the role grants.
using RolesPermissions = std::map<std::string, std::set<std::string>>;

// The union of the roles' permission sets, ascending, without duplicates.
std::vector<std::string> MergePermission(const std::vector<std::string>& roles, const RolesPermissions& table);

}  // namespace ombrix::api::wssdk::v1alpha1
