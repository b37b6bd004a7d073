// A list answer of the container-management product read only as far as
// each item's namespace, so that the items a caller may not see can be left
// out before the rest is parsed: one that does not decode then fails no
// list that does not show it, and nothing of it is read.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "google/protobuf/descriptor.h"

namespace vorn::integration::quarn {

// The bytes of a list answer of `type` (a message whose repeated message
// field "items" holds the objects) with only the items whose namespace
// `shows` accepts, every other field as it came. An item's namespace is
// its object's `metadata.namespace` (an event's `involved_object.namespace`),
// read from the item's bytes alone, the last one given winning as when
// parsed. nullopt when the bytes do not read that far (an item, or its
// namespace, cut short or in another wire type), or `type` has no such
// items: the caller then parses them whole.
std::optional<std::string> ItemsShownWire(std::string_view bytes, const google::protobuf::Descriptor& type,
                                          const std::function<bool(std::string_view)>& shows);

}  // namespace vorn::integration::quarn
