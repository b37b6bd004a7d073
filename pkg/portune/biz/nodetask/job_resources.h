// KubeEdge's NodeUpgradeJob and ImagePrePullJob resources
// (operations.kubeedge.io/v1alpha1, cluster-scoped) as the member cluster
// keeps them: states, actions and times as texts. Written with their keys
// in KubeEdge's order, every empty member left out unless said otherwise;
// read strictly by type, unknown keys ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "pkg/kubeclient/machinery/labels.h"
#include "pkg/kubeclient/machinery/meta.h"

namespace vorn::portune::biz::nodetask {

inline constexpr std::string_view kNodeTaskGroup = "operations.kubeedge.io";
inline constexpr std::string_view kNodeTaskVersion = "v1alpha1";
inline constexpr std::string_view kNodeTaskAPIVersion = "operations.kubeedge.io/v1alpha1";

// One node's progress: nodeName, state, event, action, reason, time.
struct NodeTaskStatusCR {
  std::string node_name;
  std::string state;
  std::string event;
  std::string action;
  std::string reason;
  std::string time;
};

struct ImageStatusCR {
  std::string image;
  std::string state;
  std::string reason;
};

// One node of an image pre-pull job: its status (written even when empty,
// possibly missing in a stored job) and its images.
struct ImageNodeEntryCR {
  std::optional<NodeTaskStatusCR> node_status;
  std::vector<ImageStatusCR> image_status;
};

struct NodeUpgradeJobSpecCR {
  std::string version;
  // Written whenever set, 0 included.
  std::optional<uint32_t> timeout_seconds;
  std::vector<std::string> node_names;
  std::optional<kubeclient::LabelSelector> label_selector;
  std::string image;
  int32_t concurrency = 0;
  std::vector<std::string> check_items;
  std::string failure_tolerate;
};

struct NodeUpgradeJobStatusCR {
  std::string state;
  std::string current_version;
  std::string historic_version;
  std::string event;
  std::string action;
  std::string reason;
  std::string time;
  std::vector<NodeTaskStatusCR> node_status;
};

struct NodeUpgradeJobCR {
  kubeclient::ObjectMeta metadata;
  NodeUpgradeJobSpecCR spec;
  NodeUpgradeJobStatusCR status;
};

struct ImagePrePullTemplateCR {
  std::vector<std::string> images;
  std::vector<std::string> node_names;
  std::optional<kubeclient::LabelSelector> label_selector;
  std::vector<std::string> check_items;
  std::string failure_tolerate;
  int32_t concurrency = 0;
  std::optional<uint32_t> timeout_seconds;
  std::string image_secrets;
  int32_t retry_times = 0;
};

struct ImagePrePullJobStatusCR {
  std::string state;
  std::string event;
  std::string action;
  std::string reason;
  std::string time;
  std::vector<ImageNodeEntryCR> status;
};

struct ImagePrePullJobCR {
  kubeclient::ObjectMeta metadata;
  ImagePrePullTemplateCR image_pre_pull_template;
  ImagePrePullJobStatusCR status;
};

// Compact JSON text, <, > and & escaped as every JSON text of the system.
// kind, apiVersion, metadata, spec, status; the desired state of an upgrade job
// always carries "imageDigestGatter": null, the status is always an object.
std::string WriteNodeUpgradeJobJSON(const NodeUpgradeJobCR& job);
std::string WriteImagePrePullJobJSON(const ImagePrePullJobCR& job);

// The error names the member whose value has the wrong type.
absl::StatusOr<NodeUpgradeJobCR> ReadNodeUpgradeJobJSON(std::string_view text);
absl::StatusOr<ImagePrePullJobCR> ReadImagePrePullJobJSON(std::string_view text);

}  // namespace vorn::portune::biz::nodetask
