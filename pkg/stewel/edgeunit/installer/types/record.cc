/*
 * Keeps items in a map under the text form of their key. Get, Store and Remove each generate that
 * text first and return its error before touching the map, so a key with no parts changes nothing.
 */
#include "pkg/stewel/edgeunit/installer/types/record.h"

#include <utility>
#include <vector>

#include "absl/strings/str_join.h"

namespace vorn::stewel::edgeunit::installer::types {

absl::StatusOr<std::string> Key::Generate() const {
  std::vector<std::string> parts;
  // Empty parts are skipped, leaving no stray separator: cluster c1 and name eu1 give "c1_eu1".
  for (const std::string* part : {&cluster, &namespace_name, &name}) {
    if (!part->empty()) parts.push_back(*part);
  }
  if (parts.empty()) return absl::InvalidArgumentError("invalid key");
  return absl::StrJoin(parts, "_");
}

absl::StatusOr<std::optional<Item>> Record::Get(const Key& key) const {
  absl::StatusOr<std::string> text = key.Generate();
  if (!text.ok()) return text.status();
  auto it = items_.find(*text);
  // A missing entry is a successful, empty result, distinct from a bad key.
  if (it == items_.end()) return std::optional<Item>();
  return std::optional<Item>(it->second);
}

absl::Status Record::Store(const Key& key, Item item) {
  absl::StatusOr<std::string> text = key.Generate();
  if (!text.ok()) return text.status();
  // Replaces any earlier item under the same key.
  items_[*text] = std::move(item);
  return absl::OkStatus();
}

absl::Status Record::Remove(const Key& key) {
  absl::StatusOr<std::string> text = key.Generate();
  if (!text.ok()) return text.status();
  // Erasing an absent key does nothing and still returns OK.
  items_.erase(*text);
  return absl::OkStatus();
}

Record New() { return Record(); }

}  // namespace vorn::stewel::edgeunit::installer::types
