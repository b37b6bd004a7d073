// The BatchEdgeNode custom resource (batch.vorn.io/v1alpha1, cluster-scoped)
// that keeps a batch node in its edge unit's member cluster, written from and
// read into the API message of either version.
#pragma once

#include <string>

#include "absl/status/statusor.h"
#include "batch/v1alpha1/batch.pb.h"
#include "batch/v1alpha2/batchnode/batchnode.pb.h"
#include "common/v1alpha1/objectmeta.pb.h"

namespace vorn::portune::biz::batchnode {

inline constexpr char kBatchGroup[] = "batch.vorn.io";
inline constexpr char kBatchVersion[] = "v1alpha1";
inline constexpr char kBatchNodeResource[] = "batchedgenodes";
inline constexpr char kBatchNodeKind[] = "BatchEdgeNode";

namespace common = ::vorn::io::api::common::v1alpha1;
namespace batchv1alpha1 = ::vorn::io::api::batch::v1alpha1;
namespace batchv1alpha2 = ::vorn::io::api::batch::v1alpha2::batchnode;

// Compact JSON: kind, apiVersion, metadata, spec, an empty status. Of the
// spec, nodeNamePrefix, driverType and transportProtocol are always written,
// the other members only when not empty. `meta` may be null.
std::string V1alpha1ToJSON(const common::ObjectMeta* meta, const batchv1alpha1::BatchNodeSpec& spec);
std::string V1alpha2ToJSON(const common::ObjectMeta* meta, const batchv1alpha2::BatchNodeSpec& spec);

// The message's own JSON reading: unknown members (status among them)
// ignored, enumerations by name. The reader's error as it is.
absl::StatusOr<batchv1alpha1::BatchNode> V1alpha1FromJSON(const std::string& json);
absl::StatusOr<batchv1alpha2::BatchNode> V1alpha2FromJSON(const std::string& json);

}  // namespace vorn::portune::biz::batchnode
