/*
 * Turns a list of patch operations into one JSON array; the whole list is checked before the array
 * is built, so a bad entry yields an error and no partial document.
 */
#include "pkg/integration/quarn/json_patch.h"

namespace vorn::integration::quarn {

absl::StatusOr<std::string> ParseJSONPatch(const std::vector<JSONPath>& operations) {
  for (const auto& op : operations) {
    if (op.path.empty()) return absl::InvalidArgumentError("path is required for all operations");
    if (op.op == "remove" && op.value) return absl::InvalidArgumentError("remove operation should not have a value");
    if ((op.op == "add" || op.op == "replace") && !op.value) {
      return absl::InvalidArgumentError("add and replace operations require a value");
    }
  }
  // The ordered type writes keys as inserted: op, path, then value.
  nlohmann::ordered_json doc = nlohmann::ordered_json::array();
  for (const auto& op : operations) {
    nlohmann::ordered_json item = {{"op", op.op}, {"path", op.path}};
    if (op.value) item["value"] = *op.value;
    doc.push_back(std::move(item));
  }
  // dump() throws on text that is not valid UTF-8.
  try {
    return doc.dump();
  } catch (const std::exception& e) {
    return absl::InvalidArgumentError(std::string("failed to marshal patch data: ") + e.what());
  }
}

}  // namespace vorn::integration::quarn
