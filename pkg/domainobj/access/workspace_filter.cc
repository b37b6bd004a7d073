/*
 * Loads the listed resources into one Grants, then puts a question to it for each id in turn and
 * keeps the ids that pass. With a cluster or namespace named, Decide answers for a namespaced
 * read; with neither, HeldClusters does.
 */
#include "pkg/domainobj/access/workspace_filter.h"

#include "absl/strings/ascii.h"
#include "pkg/domainobj/access/decision.h"

namespace vorn::domainobj::access {
namespace {

// A blank name names nothing.
std::string_view Named(std::string_view text) {
  // Only the test strips: " c1 " comes back with its spaces, while an all-blank name becomes
  // empty.
  return absl::StripAsciiWhitespace(absl::string_view(text.data(), text.size())).empty() ? std::string_view() : text;
}

}  // namespace

std::vector<int64_t> WorkspacesReaching(const std::vector<BoundResource>& resources, const std::vector<int64_t>& ids,
                                        std::string_view cluster, std::string_view namespace_name) {
  Grants grants(false);
  for (const BoundResource& r : resources) grants.Add(r.workspace_id, r.resource);
  const Question question{.cluster = Named(cluster), .namespace_name = Named(namespace_name),
                          .op = Operation::kReadNamespaced};
  std::vector<int64_t> kept;
  for (int64_t id : ids) {
    if (id <= 0) continue;
    bool counts = false;
    if (question.cluster.empty() && question.namespace_name.empty()) {
      counts = !HeldClusters(grants, id).empty();
    } else {
      // Copied for each id, so the questions differ in workspace_id alone.
      Question in_workspace = question;
      in_workspace.workspace_id = id;
      counts = Decide(grants, in_workspace).ok();
    }
    if (counts) kept.push_back(id);
  }
  return kept;
}

}  // namespace vorn::domainobj::access
