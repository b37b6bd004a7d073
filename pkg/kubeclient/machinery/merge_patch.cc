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
      if (!sub.empty()) patch[it.key()] = std::move(sub);
    } else if (*old != *it) {
      patch[it.key()] = *it;
    }
  }
  return patch;
}

Json ApplyMergePatch(const Json& target, const Json& patch) {
  if (!patch.is_object()) return patch;
  Json result = target.is_object() ? target : Json::object();
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    if (it->is_null()) {
      result.erase(it.key());
    } else {
      auto cur = result.find(it.key());
      result[it.key()] = ApplyMergePatch(cur == result.end() ? Json() : *cur, *it);
    }
  }
  return result;
}

}  // namespace vorn::kubeclient::machinery
