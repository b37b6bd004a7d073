/*
 * Adds a "label equals empty string" requirement to a label selector given as text, by parsing it,
 * adding the requirement and printing it again.
 */
#include "pkg/integration/kube/edge_selector.h"

#include "absl/strings/str_cat.h"
#include "pkg/kubeclient/machinery/labels.h"

namespace vorn::integration::kube {

using kubeclient::LabelRequirement;
using kubeclient::Selector;
using kubeclient::SelectorOperator;

absl::StatusOr<std::string> AppendEdgeLabelSelectorCondition(const std::string& key, const std::string& source) {
  if (key.empty()) return source;
  Selector selector;
  // An empty source skips parsing, so the result holds the new requirement alone.
  if (!source.empty()) {
    auto parsed = Selector::Parse(source);
    if (!parsed.ok()) {
      return absl::InvalidArgumentError(
          absl::StrCat("failed to parse label selector '", source, "': ", std::string(parsed.status().message())));
    }
    selector = std::move(*parsed);
  }
  // For example, source "a=b" with key "vorn.io/app" becomes "a=b,vorn.io/app=".
  auto requirement = LabelRequirement::Make(key, SelectorOperator::kEquals, {""});
  if (!requirement.ok()) {
    return absl::InvalidArgumentError(
        absl::StrCat("failed to create a new label requirement: ", std::string(requirement.status().message())));
  }
  return selector.Add(std::move(*requirement)).String();
}

}  // namespace vorn::integration::kube
