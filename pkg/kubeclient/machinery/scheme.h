// A type registry of API kinds: which record type is which group, version
// and kind, and how a JSON object of a registered kind becomes its record.
// Filled once at program start, read-only afterwards.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "pkg/kubeclient/machinery/group_version.h"
#include "pkg/kubeclient/machinery/json.h"
#include "pkg/kubeclient/machinery/resource.h"

namespace vorn::kubeclient::inline machinery {

struct GroupVersionKind {
  std::string group;
  std::string version;
  std::string kind;
  // "group/version, Kind=kind"
  std::string String() const;
  auto operator<=>(const GroupVersionKind&) const = default;
};

// A group-qualified resource: {"core.vorn.io", "edgeunits"}.
struct GroupResource {
  std::string group;
  std::string resource;
  // "resource.group", or the resource alone for the empty group.
  std::string String() const;
  friend bool operator==(const GroupResource&, const GroupResource&) = default;
};

// A decoded object of a registered kind.
struct DecodedObject {
  GroupVersionKind kind;
  std::type_index type;
  std::shared_ptr<const void> object;

  template <class T>
  std::shared_ptr<const T> As() const {
    return type == std::type_index(typeid(T)) ? std::static_pointer_cast<const T>(object) : nullptr;
  }
};

class Scheme {
 public:
  using DecodeFunc = std::function<absl::StatusOr<std::shared_ptr<const void>>(const Json&)>;

  // Registers T as kind under gv. Registering the same type again changes
  // nothing; another type under a known kind is an error.
  template <class T>
  absl::Status AddKnownType(const GroupVersion& gv, std::string_view kind) {
    return Add(GroupVersionKind{gv.group, gv.version, std::string(kind)}, std::type_index(typeid(T)),
               [](const Json& j) -> absl::StatusOr<std::shared_ptr<const void>> {
                 auto obj = std::make_shared<T>();
                 if (auto st = FromJson(j, *obj); !st.ok()) return st;
                 return std::shared_ptr<const void>(std::move(obj));
               });
  }
  // Registers each kind and then its list kind (ObjectList) under the names of
  // their ResourceTraits, in the order given, then the meta kinds of gv.
  template <KubeObject... T>
  absl::Status AddKnownKinds(const GroupVersion& gv) {
    absl::Status st;
    auto add = [&](auto* tag) {
      using K = std::remove_pointer_t<decltype(tag)>;
      const auto& info = ResourceTraits<K>::kInfo;
      if (st.ok()) st = AddKnownType<K>(gv, info.kind);
      if (st.ok()) st = AddKnownType<ObjectList<K>>(gv, info.list_kind);
    };
    (add(static_cast<T*>(nullptr)), ...);
    if (!st.ok()) return st;
    return AddMetaKinds(gv);
  }
  // The option kinds and the watch event every group-version carries:
  // ListOptions, GetOptions, DeleteOptions, CreateOptions, UpdateOptions,
  // PatchOptions and WatchEvent.
  absl::Status AddMetaKinds(const GroupVersion& gv);
  // The unversioned kinds of the API (Status, APIVersions, APIGroupList,
  // APIGroup, APIResourceList) under version "v1" of the empty group.
  absl::Status AddUnversionedKinds();

  bool Recognizes(const GroupVersionKind& gvk) const;
  // Every kind registered for the record type, in registration order.
  std::vector<GroupVersionKind> ObjectKinds(std::type_index type) const;
  template <class T>
  std::vector<GroupVersionKind> ObjectKinds() const {
    return ObjectKinds(std::type_index(typeid(T)));
  }
  // Reads "apiVersion" and "kind" and decodes into the registered record.
  absl::StatusOr<DecodedObject> Decode(const Json& j) const;

 private:
  struct Entry {
    std::type_index type;
    DecodeFunc decode;  // none for the kinds that are not objects
  };
  absl::Status Add(GroupVersionKind gvk, std::type_index type, DecodeFunc decode);

  std::map<GroupVersionKind, Entry> kinds_;
  std::vector<std::pair<std::type_index, GroupVersionKind>> by_type_;
};

// The ordered registration functions of one group-version; AddToScheme runs
// them in order and stops at the first error.
class SchemeBuilder {
 public:
  using Func = std::function<absl::Status(Scheme&)>;
  SchemeBuilder(std::initializer_list<Func> funcs) : funcs_(funcs) {}
  void Register(Func f) { funcs_.push_back(std::move(f)); }
  absl::Status AddToScheme(Scheme& scheme) const;

 private:
  std::vector<Func> funcs_;
};

}  // namespace vorn::kubeclient::machinery
