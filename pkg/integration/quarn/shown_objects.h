// Which items of a custom-resource list answer a narrowed list shows. quarn
// gives each item's namespace beside the object's text, and the object
// names its own inside it; an item is shown only where both are, so an
// answer whose side namespace is wrong shows nothing its object does not
// allow. Both are read before any object is decoded: what the caller may
// not see then fails no list of that caller.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/domainobj/access/decision.h"

namespace vorn::integration::quarn {

// The namespace an object's JSON text gives itself, `metadata.namespace`
// ("" when it gives none or gives something other than a text; of a
// `metadata` given twice the last), read without building the object;
// nullopt when the text is not JSON.
std::optional<std::string> OwnNamespaceInText(std::string_view json);

// Leaves out the items `shown` does not show by the namespace beside them
// (`item.namespace_()`) or by the one their text (`item.data()`) gives
// itself, keeping the others in their order. An item whose text is not
// JSON is judged by the namespace beside it alone; its decode fails the
// list as it fails every list that shows it.
template <class Items>
void KeepObjectsShown(Items& items, const domainobj::access::ListFilter& shown) {
  if (shown.ShowsAll()) return;
  items.erase(std::remove_if(items.begin(), items.end(),
                             [&](const auto& item) {
                               if (!shown.Shows(item.namespace_())) return true;
                               const std::optional<std::string> own = OwnNamespaceInText(item.data());
                               return own.has_value() && !shown.Shows(*own);
                             }),
              items.end());
}

// Leaves out the decoded objects `shown` does not show by their own
// `metadata.namespace`: the decoder has the last word on what an object
// names.
template <class Objects>
void KeepDecodedShown(Objects& objects, const domainobj::access::ListFilter& shown) {
  shown.KeepShown(objects, [](const auto& o) -> const std::string& { return o.metadata().namespace_(); });
}

}  // namespace vorn::integration::quarn
