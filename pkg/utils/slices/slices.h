// Generic helpers over lists: mapping, filtering, searching and walking.
#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <ranges>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace vorn::utils::slices {

template <class R>
concept List = std::ranges::sized_range<R> && std::ranges::random_access_range<R>;

// Maps every element in order; the result has the source's length.
template <List R, class F>
auto Conv(const R& source, F&& map) {
  using T = std::invoke_result_t<F&, const std::ranges::range_value_t<R>&>;
  std::vector<T> out;
  out.reserve(std::ranges::size(source));
  for (const auto& e : source) out.push_back(map(e));
  return out;
}

// As Conv, but stops at the first failing map call and returns its error.
template <List R, class F>
auto ConvE(const R& source, F&& map)
    -> absl::StatusOr<std::vector<typename std::invoke_result_t<F&, const std::ranges::range_value_t<R>&>::value_type>> {
  using T = typename std::invoke_result_t<F&, const std::ranges::range_value_t<R>&>::value_type;
  std::vector<T> out;
  out.reserve(std::ranges::size(source));
  for (const auto& e : source) {
    auto v = map(e);
    if (!v.ok()) return v.status();
    out.push_back(std::move(*v));
  }
  return out;
}

template <class T, class P>
std::vector<T> Filter(const std::vector<T>& list, P&& keep) {
  if (list.empty()) return list;
  std::vector<T> out;
  for (const auto& e : list) {
    if (keep(e)) out.push_back(e);
  }
  return out;
}

// Index of the first element for which `pred` holds, -1 when none.
template <List R, class P>
int MatchItem(const R& list, P&& pred) {
  int i = 0;
  for (const auto& e : list) {
    if (pred(e)) return i;
    ++i;
  }
  return -1;
}

// Visits (index, element) until the visitor says stop (false) or fails.
template <List R, class V>
absl::Status Foreach(const R& list, V&& visit) {
  int i = 0;
  for (const auto& e : list) {
    std::pair<bool, absl::Status> r = visit(i++, e);
    if (!r.second.ok()) return r.second;
    if (!r.first) return absl::OkStatus();
  }
  return absl::OkStatus();
}

template <List R, class T>
int In(const R& list, const T& value) {
  int i = 0;
  for (const auto& e : list) {
    if (e == value) return i;
    ++i;
  }
  return -1;
}

template <List R, class T>
bool Contains(const R& list, const T& value) {
  return In(list, value) >= 0;
}

}  // namespace vorn::utils::slices
