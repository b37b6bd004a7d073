// The option records of Kubernetes requests, their query parameters and the
// DeleteOptions body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/kubeclient/machinery/json.h"

namespace vorn::kubeclient::inline machinery {

// Query parameters in the order they were added; one entry per value.
using QueryParams = std::vector<std::pair<std::string, std::string>>;

// The query string with keys sorted and values escaped, as Go's url.Values
// encodes it ("a=1&b=x+y").
std::string EncodeQuery(const QueryParams& params);
// Splits and unescapes a query string.
QueryParams ParseQuery(std::string_view query);
std::string QueryEscape(std::string_view s);
std::string QueryUnescape(std::string_view s);
// The first value of a key, or none.
std::optional<std::string> QueryValue(const QueryParams& params, std::string_view key);

struct ListOptions {
  std::string label_selector;
  std::string field_selector;
  bool watch = false;
  bool allow_watch_bookmarks = false;
  std::string resource_version;
  std::string resource_version_match;
  std::optional<int64_t> timeout_seconds;
  int64_t limit = 0;
  std::string continue_;
  std::optional<bool> send_initial_events;
};

struct GetOptions {
  std::string resource_version;
};

struct CreateOptions {
  std::vector<std::string> dry_run;
  std::string field_manager;
  std::string field_validation;
};

using UpdateOptions = CreateOptions;

struct PatchOptions {
  std::vector<std::string> dry_run;
  std::optional<bool> force;
  std::string field_manager;
  std::string field_validation;
};

struct Preconditions {
  std::optional<std::string> uid;
  std::optional<std::string> resource_version;
};

inline constexpr std::string_view kDeletePropagationOrphan = "Orphan";
inline constexpr std::string_view kDeletePropagationBackground = "Background";
inline constexpr std::string_view kDeletePropagationForeground = "Foreground";

struct DeleteOptions {
  std::optional<int64_t> grace_period_seconds;
  std::optional<Preconditions> preconditions;
  std::optional<bool> orphan_dependents;
  std::optional<std::string> propagation_policy;
  std::vector<std::string> dry_run;
};

// Empty, false and zero values are left out; optional fields are sent when set.
QueryParams ToQuery(const ListOptions& o);
QueryParams ToQuery(const GetOptions& o);
QueryParams ToQuery(const CreateOptions& o);
QueryParams ToQuery(const PatchOptions& o);
ListOptions ListOptionsFromQuery(const QueryParams& q);

// The body of a delete: "kind" "DeleteOptions", "apiVersion" the given
// group-version, then the fields that are set.
Json DeleteOptionsBody(const DeleteOptions& o, std::string_view group_version);
DeleteOptions DeleteOptionsFromJson(const Json& j);

// Patch content types.
inline constexpr std::string_view kJsonPatchType = "application/json-patch+json";
inline constexpr std::string_view kMergePatchType = "application/merge-patch+json";
inline constexpr std::string_view kStrategicMergePatchType = "application/strategic-merge-patch+json";
inline constexpr std::string_view kApplyPatchType = "application/apply-patch+yaml";

// Watch event types.
inline constexpr std::string_view kEventAdded = "ADDED";
inline constexpr std::string_view kEventModified = "MODIFIED";
inline constexpr std::string_view kEventDeleted = "DELETED";
inline constexpr std::string_view kEventBookmark = "BOOKMARK";
inline constexpr std::string_view kEventError = "ERROR";

}  // namespace vorn::kubeclient::machinery
