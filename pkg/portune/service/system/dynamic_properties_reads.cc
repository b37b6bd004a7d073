/*
 * Wraps the two reader calls so that services get either a value or an Internal status. Each
 * wrapper checks the pointer before using it, then rewrites a failed status.
 */
#include "pkg/portune/service/system/dynamic_properties_reads.h"

namespace vorn::portune::service::system {
namespace {

namespace dp = integration::dynamicproperties;

constexpr char kUnbound[] = "dynamic properties are not initialised";

// Keeps the text and drops the code: Unavailable "informer stopped" leaves as Internal with the
// same message.
absl::Status AsInternal(const absl::Status& st) { return absl::InternalError(std::string(st.message())); }

}  // namespace

absl::StatusOr<dp::VornPortuneProperties> ReadVornPortuneProperties(const std::shared_ptr<const dp::Reader>& reader) {
  if (!reader) return absl::InternalError(kUnbound);
  auto props = reader->GetVornPortuneProperties();
  if (!props.ok()) return AsInternal(props.status());
  return props;
}

absl::StatusOr<std::vector<dp::FeatureGate>> ReadFeatureGates(const std::shared_ptr<const dp::Reader>& reader) {
  if (!reader) return absl::InternalError(kUnbound);
  auto gates = reader->GetFeatureGates();
  if (!gates.ok()) return AsInternal(gates.status());
  return gates;
}

}  // namespace vorn::portune::service::system
