/*
 * Finds metadata by linear scan with exact, case-sensitive key comparison. Results point into the
 * entries, so they are valid only while metadata stays unchanged; a missing key gives an empty
 * vector or null.
 */
#include "ombrix.io/api/utils/context.h"

namespace ombrix::api::utils {

std::vector<std::string_view> Context::Values(std::string_view key) const {
  std::vector<std::string_view> out;
  for (const MetadataEntry& e : metadata) {
    if (e.key == key) out.push_back(e.value);
  }
  return out;
}

const std::string* Context::First(std::string_view key) const {
  for (const MetadataEntry& e : metadata) {
    if (e.key == key) return &e.value;
  }
  return nullptr;
}

}  // namespace ombrix::api::utils
