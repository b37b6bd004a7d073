/*
 * Compares two JSON documents recursively to make a merge patch, and applies such a patch through
 * the JSON library.
 */
#include "pkg/kubeclient/machinery/merge_patch.h"

namespace vorn::kubeclient::inline machinery {

Json CreateMergePatch(const Json& original, const Json& modified) {
  if (!original.is_object() || !modified.is_object()) return modified;
  Json patch = Json::object();
  for (auto it = original.begin(); it != original.end(); ++it) {
    if (!modified.contains(it.key())) patch[it.key()] = nullptr;
  }
  for (auto it = modified.begin(); it != modified.end(); ++it) {
    auto old = original.find(it.key());
    if (old == original.end()) {
      patch[it.key()] = *it;
    } else if (old->is_object() && it->is_object()) {
      Json sub = CreateMergePatch(*old, *it);
      // An empty sub-patch means nothing changed below this key, so the key is left out:
      // {"a":{"x":1}} against itself gives {}, not {"a":{}}.
      if (!sub.empty()) patch[it.key()] = std::move(sub);
    } else if (*old != *it) {
      patch[it.key()] = *it;
    }
  }
  return patch;
}

Json ApplyMergePatch(const Json& target, const Json& patch) {
  // merge_patch changes the value it is called on, hence the copy.
  Json result = target;
  result.merge_patch(patch);
  return result;
}

}  // namespace vorn::kubeclient::machinery
