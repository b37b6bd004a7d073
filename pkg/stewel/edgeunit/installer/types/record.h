// The in-memory record of the unit spec each unit had at its last installation
// pass; the cloud-core installer compares against it to decide on upgrades.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "staging/src/vorn.io/api/crds/core/v1beta1/types.h"

namespace vorn::stewel::edgeunit::installer::types {

struct Key {
  std::string name;
  std::string cluster;
  std::string namespace_name;

  // The non-empty parts in the order cluster, namespace, name joined by "_";
  // fails with "invalid key" when all are empty.
  absl::StatusOr<std::string> Generate() const;
};

struct Item {
  ::vorn::api::crds::core::v1beta1::EdgeUnitSpec spec;  // as the pass found it
};

// A plain map: only the reconciler's single worker touches it. The program's
// start-up makes one and hands it to the controller and the cloud-core
// installer, which must share it.
class Record {
 public:
  // None when the key has no entry.
  absl::StatusOr<std::optional<Item>> Get(const Key& key) const;
  absl::Status Store(const Key& key, Item item);
  absl::Status Remove(const Key& key);

 private:
  std::map<std::string, Item> items_;
};

// An empty record.
Record New();

}  // namespace vorn::stewel::edgeunit::installer::types
