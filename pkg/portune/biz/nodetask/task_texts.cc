/*
 * Translates enumeration numbers to resource texts and back by scanning small constant tables,
 * each shared by both directions of a conversion, so one row defines a value for writing and
 * reading.
 */
#include "pkg/portune/biz/nodetask/task_texts.h"

#include <array>
#include <utility>

namespace vorn::portune::biz::nodetask {
namespace {

using Row = std::pair<int, std::string_view>;

template <size_t N>
std::string TextOf(const std::array<Row, N>& table, int value) {
  // Rows are matched by number, not by index: kNodeStates skips 2, so "RollingBack" (3) sits at
  // index 2.
  for (const auto& [number, text] : table) {
    if (number == value) return std::string(text);
  }
  return "";
}

template <size_t N>
int NumberOf(const std::array<Row, N>& table, std::string_view text) {
  for (const auto& [number, t] : table) {
    if (t == text) return number;
  }
  // 0 is also a real number in each table, so callers cannot tell an unknown text from the first
  // row's.
  return 0;
}

// Keep the size equal to the rows: a larger one would add {0, ""} rows at the end.
constexpr std::array<Row, 5> kTaskStates{
    {{0, "Init"}, {1, "Checking"}, {2, "Successful"}, {3, "Failed"}, {4, "Pause"}}};
// 2 has no text.
constexpr std::array<Row, 4> kNodeStates{
    {{0, "Available"}, {1, "Upgrading"}, {3, "RollingBack"}, {4, "ConfigUpdating"}}};
constexpr std::array<Row, 2> kActions{{{0, "Success"}, {1, "Failure"}}};
constexpr std::array<Row, 2> kImageStates{{{0, "Successful"}, {1, "Failed"}}};
constexpr std::array<Row, 3> kCheckItems{{{0, "cpu"}, {1, "mem"}, {2, "disk"}}};

}  // namespace

std::string ConvTaskStateToCR(int state) { return TextOf(kTaskStates, state); }
int ConvTaskStateToView(std::string_view text) { return NumberOf(kTaskStates, text); }
std::string ConvNodeStateToCR(int state) { return TextOf(kNodeStates, state); }
int ConvNodeStateToView(std::string_view text) { return NumberOf(kNodeStates, text); }
std::string ConvActionToCR(int action) { return TextOf(kActions, action); }
int ConvActionToView(std::string_view text) { return NumberOf(kActions, text); }
std::string ConvImageStatusToCR(int state) { return TextOf(kImageStates, state); }
int ConvImageStatusToView(std::string_view text) { return NumberOf(kImageStates, text); }

std::string ConvCheckItemToCR(int item) {
  std::string text = TextOf(kCheckItems, item);
  // No row has an empty text, so "" can only mean that the number was not found; 3 gives "3".
  return text.empty() ? std::to_string(item) : text;
}
int ConvCheckItemToView(std::string_view text) { return NumberOf(kCheckItems, text); }

}  // namespace vorn::portune::biz::nodetask
