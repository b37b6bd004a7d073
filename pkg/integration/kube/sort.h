// Orders of Kubernetes objects used by the services' list answers.
#pragma once

#include <cstdint>
#include <string_view>

#include "pkg/kubeclient/machinery/meta.h"

namespace vorn::integration::kube {

// A decimal integer; objects without a valid one sort last.
inline constexpr std::string_view kOrderNumberAnnotation = "vorn.io/order-number";

// Newest first (whole nanoseconds), ties by name in byte order. An unset
// time counts as the oldest.
bool CreationTimestampDescLess(const kubeclient::ObjectMeta& i, const kubeclient::ObjectMeta& j);
// Ascending order number; missing or invalid ones last, equal among
// themselves (an invalid one logs a warning each time it is read).
bool OrderNumberASCLess(const kubeclient::ObjectMeta& i, const kubeclient::ObjectMeta& j);
// The annotation's value, INT64_MAX when missing, empty or invalid.
int64_t GetOrderNumber(const kubeclient::ObjectMeta& meta);

template <class T>
bool CreationTimestampDescLess(const T& i, const T& j) {
  return CreationTimestampDescLess(i.metadata, j.metadata);
}
template <class T>
bool OrderNumberASCLess(const T& i, const T& j) {
  return OrderNumberASCLess(i.metadata, j.metadata);
}

}  // namespace vorn::integration::kube
