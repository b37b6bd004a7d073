/*
 * Splits a gRPC full method into group, version, resource and verb, and tests whether a verb
 * starts with one of the listed prefixes. ParseFullMethod copies the parts out and says what was
 * wrong; ParsedVerb accepts exactly the same shapes but yields just the verb, without building
 * vectors or strings. A change to the accepted shape has to be made in both.
 */
#include "pkg/portune/grpcserver/interceptor/auditlog/full_method.h"

#include <algorithm>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_split.h"

namespace vorn::portune::grpcserver::interceptor::auditlog {
namespace {

constexpr std::string_view kProductPackagePrefix = "/vorn.io.api.";
constexpr std::string_view kAuditLogMatchVerbPrefixs[] = {"create", "update", "delete", "set"};

}  // namespace

absl::StatusOr<FullMethodInfo> ParseFullMethod(std::string_view full_method) {
  if (full_method.empty()) return absl::InvalidArgumentError("full method is empty");
  std::string_view rest = full_method;
  // "/vorn.io.api.fixture.v1alpha1.NodeGroups/Ping" becomes "fixture.v1alpha1.NodeGroups/Ping".
  // Under another package the leading slash stays, so "/a.b.C/Get" splits into three parts and is
  // rejected.
  if (rest.starts_with(kProductPackagePrefix)) rest.remove_prefix(kProductPackagePrefix.size());
  const std::vector<absl::string_view> parts = absl::StrSplit(absl::string_view(rest.data(), rest.size()), '/');
  if (parts.size() != 2) {
    return absl::InvalidArgumentError("unknown full method " + std::string(rest) + " of cutting");
  }
  const std::vector<absl::string_view> gvr = absl::StrSplit(parts[0], '.');
  if (gvr.size() != 3) return absl::InvalidArgumentError("unknow gvr " + std::string(parts[0]));
  return FullMethodInfo{
      .group = std::string(gvr[0]),
      .version = std::string(gvr[1]),
      .resource = std::string(gvr[2]),
      .verb = std::string(parts[1]),
  };
}

// Case is ignored, so "CreateNodeGroup" matches "create"; "GetNodeGroup" and an empty verb match
// nothing.
bool MatchVerbPrefix(std::string_view verb) {
  for (auto prefix : kAuditLogMatchVerbPrefixs) {
    if (absl::StartsWithIgnoreCase(absl::string_view(verb.data(), verb.size()),
                                   absl::string_view(prefix.data(), prefix.size()))) {
      return true;
    }
  }
  return false;
}

// The result is a view into full_method and is valid only as long as the caller's string.
std::optional<std::string_view> ParsedVerb(std::string_view full_method) {
  if (full_method.empty()) return std::nullopt;
  std::string_view rest = full_method;
  if (rest.starts_with(kProductPackagePrefix)) rest.remove_prefix(kProductPackagePrefix.size());
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos || rest.find('/', slash + 1) != std::string_view::npos) return std::nullopt;
  const std::string_view gvr = rest.substr(0, slash);
  // Two dots mean three pieces, the same test as gvr.size() != 3 above.
  if (std::count(gvr.begin(), gvr.end(), '.') != 2) return std::nullopt;
  return rest.substr(slash + 1);
}

}  // namespace vorn::portune::grpcserver::interceptor::auditlog
