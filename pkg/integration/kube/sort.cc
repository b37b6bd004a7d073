/*
 * Ranks objects by creation time or by a number kept in an annotation, reading only their
 * metadata. Both comparisons turn a missing value into an extreme int64, so each stays a strict
 * weak ordering that std::sort can use.
 */
#include "pkg/integration/kube/sort.h"

#include <charconv>
#include <limits>
#include <string>

#include "glog/logging.h"

namespace vorn::integration::kube {

using kubeclient::ObjectMeta;
using kubeclient::Time;
namespace {

int64_t UnixNanos(const Time& t) {
  // The smallest value puts an unset time behind the others, because the comparison sorts larger
  // values first.
  if (!t.value) return std::numeric_limits<int64_t>::min();
  return t.value->time_since_epoch().count();
}

}  // namespace

bool CreationTimestampDescLess(const ObjectMeta& i, const ObjectMeta& j) {
  const int64_t a = UnixNanos(i.creation_timestamp);
  const int64_t b = UnixNanos(j.creation_timestamp);
  if (a != b) return a > b;
  return i.name < j.name;
}

int64_t GetOrderNumber(const ObjectMeta& meta) {
  constexpr int64_t kLast = std::numeric_limits<int64_t>::max();
  auto it = meta.annotations.find(std::string(kOrderNumberAnnotation));
  if (it == meta.annotations.end() || it->second.empty()) return kLast;
  const std::string& text = it->second;
  int64_t n = 0;
  // An optional sign, then digits only; from_chars takes no "+".
  const char* begin = text.data();
  if (*begin == '+') ++begin;
  auto [end, ec] = std::from_chars(begin, text.data() + text.size(), n);
  // The whole text must be consumed: "12a" stops at "a", and "+" leaves nothing to parse. The last
  // test refuses "+-5", which from_chars would otherwise read as -5 once the plus is skipped.
  if (ec != std::errc() || end != text.data() + text.size() || begin == text.data() + text.size() ||
      (begin != text.data() && *begin == '-')) {
    const char* cause = ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax";
    LOG(WARNING) << "failed to conv order number " << text << " to int, err: parsing \"" << text
                 << "\": " << cause;
    return kLast;
  }
  return n;
}

bool OrderNumberASCLess(const ObjectMeta& i, const ObjectMeta& j) { return GetOrderNumber(i) < GetOrderNumber(j); }

}  // namespace vorn::integration::kube
