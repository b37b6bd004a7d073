// A cluster-wide list's filter over a message's repeated field, which
// std::erase_if does not take: the items move out, are narrowed by the
// filter and move back in their order.
#pragma once

#include <iterator>
#include <utility>
#include <vector>

#include "google/protobuf/repeated_ptr_field.h"
#include "pkg/domainobj/access/decision.h"

namespace vorn::portune::biz::device {

template <class Item, class NamespaceOf>
void KeepShown(const domainobj::access::ListFilter& filter, google::protobuf::RepeatedPtrField<Item>& items,
               NamespaceOf namespace_of) {
  if (filter.ShowsAll()) return;
  std::vector<Item> kept(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  filter.KeepShown(kept, namespace_of);
  items.Clear();
  for (Item& item : kept) *items.Add() = std::move(item);
}

}  // namespace vorn::portune::biz::device
