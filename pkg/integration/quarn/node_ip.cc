/*
 * Scans the status addresses in their listed order; the first matching entry ends the scan, even
 * if its address is empty.
 */
#include "pkg/integration/quarn/node_ip.h"

#include "absl/strings/match.h"

namespace vorn::integration::quarn {

std::string GetNodeIP(const ::quarn::io::api::core::v1alpha1::Node* node) {
  if (node == nullptr || !node->has_status()) return "";
  for (const auto& address : node->status().addresses()) {
    if (absl::EqualsIgnoreCase(address.type(), "InternalIP")) return address.address();
  }
  return "";
}

}  // namespace vorn::integration::quarn
