// A node's progress in a job, between the API's record (either version's
// NodeUpgradeJobNodeTaskStatus or ImagePrePullJobNodeTaskStatus: the same
// six fields) and the resource's.
#pragma once

#include <type_traits>

#include "absl/status/status.h"
#include "pkg/portune/biz/nodetask/job_resources.h"
#include "pkg/portune/biz/nodetask/task_texts.h"
#include "pkg/portune/biz/nodetask/task_time.h"

namespace vorn::portune::biz::nodetask {

template <class NodeStatus>
NodeTaskStatusCR ConvNodeStatusToCR(const NodeStatus& s) {
  return NodeTaskStatusCR{
      .node_name = s.nodename(),
      .state = ConvNodeStateToCR(s.state()),
      .event = s.event(),
      .action = ConvActionToCR(s.action()),
      .reason = s.reason(),
      .time = FormatTaskTime(s.time()),
  };
}

// An empty time reads as 0; a time that does not parse fails with the
// parser's error.
template <class NodeStatus>
absl::Status ConvNodeStatusToView(const NodeTaskStatusCR& cr, NodeStatus& out) {
  int64_t time = 0;
  if (!cr.time.empty()) {
    auto parsed = ParseTaskTime(cr.time);
    if (!parsed.ok()) return parsed.status();
    time = *parsed;
  }
  using State = std::remove_cvref_t<decltype(out.state())>;
  using Action = std::remove_cvref_t<decltype(out.action())>;
  out.set_nodename(cr.node_name);
  out.set_state(static_cast<State>(ConvNodeStateToView(cr.state)));
  out.set_event(cr.event);
  out.set_action(static_cast<Action>(ConvActionToView(cr.action)));
  out.set_reason(cr.reason);
  out.set_time(time);
  return absl::OkStatus();
}

}  // namespace vorn::portune::biz::nodetask
