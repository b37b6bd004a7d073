// The node tasks' states, actions, image states and check items between the
// API's enumeration numbers and the texts KubeEdge's job resources hold.
// Both API versions number them alike, so these work on the numbers.
#pragma once

#include <string>
#include <string_view>

namespace vorn::portune::biz::nodetask {

// A number outside the table writes "" (its key is then left out); a text
// outside it, "" included, reads as 0. Texts match exactly, case included.
std::string ConvTaskStateToCR(int state);
int ConvTaskStateToView(std::string_view text);
std::string ConvNodeStateToCR(int state);
int ConvNodeStateToView(std::string_view text);
// Only "Failure" reads as failure (1).
std::string ConvActionToCR(int action);
int ConvActionToView(std::string_view text);
// Only "Failed" reads as failed (1).
std::string ConvImageStatusToCR(int state);
int ConvImageStatusToView(std::string_view text);

// Check items by their enumeration names; a number without a name writes its
// digits, a text that is no name reads as 0 (cpu).
std::string ConvCheckItemToCR(int item);
int ConvCheckItemToView(std::string_view text);

}  // namespace vorn::portune::biz::nodetask
