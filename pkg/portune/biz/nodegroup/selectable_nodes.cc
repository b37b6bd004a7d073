/*
 * Narrows a node list in two steps: KeepSelectable edits the response in place, and PageNodes then
 * copies one page of what is left into a new response. Filtering has to come first, since the
 * total in the page record is the size of the list PageNodes is given.
 */
#include "pkg/portune/biz/nodegroup/selectable_nodes.h"

#include <algorithm>

#include "pkg/portune/biz/nodegroup/nodegroup_object.h"
#include "pkg/utils/slices/paging.h"

namespace vorn::portune::biz::nodegroup {

void KeepSelectable(const std::vector<std::string>& members, qcore::ListNodesResponse& nodes) {
  auto* items = nodes.mutable_items();
  items->erase(std::remove_if(items->begin(), items->end(),
                              [&](const qcore::Node& node) {
                                // Only the label's presence counts here; its value is never
                                // compared with a group's name.
                                if (!node.metadata().labels().contains(kBelongingToLabel)) return false;
                                return std::find(members.begin(), members.end(), node.metadata().name()) ==
                                       members.end();
                              }),
               items->end());
}

absl::StatusOr<qcore::ListNodesResponse> PageNodes(const qcore::ListNodesResponse& kept, int32_t page,
                                                   int32_t page_size) {
  if (absl::Status st = utils::slices::CheckPageSize(page_size); !st.ok()) return st;
  std::vector<const qcore::Node*> all;
  all.reserve(kept.items_size());
  // Pointers into `kept` spare copying nodes outside the page; `kept` must outlive them.
  for (const auto& node : kept.items()) all.push_back(&node);
  const auto window = utils::slices::ToOffsetLimit(page, page_size);
  qcore::ListNodesResponse out;
  for (const qcore::Node* node : utils::slices::PageList(all, window.offset, window.limit)) *out.add_items() = *node;
  utils::slices::FillPagination(
      utils::slices::NewRespPagination(page, page_size, static_cast<int32_t>(all.size())), *out.mutable_pagination());
  return out;
}

}  // namespace vorn::portune::biz::nodegroup
