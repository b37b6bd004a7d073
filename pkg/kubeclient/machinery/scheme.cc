/*
 * Keeps a registry of API kinds in two containers filled together: a map from group, version and
 * kind to record type and decoder, and a list of type and kind pairs in registration order. Decode
 * reads the type metadata of a JSON object, finds the map entry and runs its decoder. No lock
 * guards the containers, so registration must finish before other threads read.
 */
#include "pkg/kubeclient/machinery/scheme.h"

#include "absl/strings/str_cat.h"
#include "pkg/kubeclient/machinery/options.h"
#include "pkg/kubeclient/machinery/status.h"
#include "pkg/kubeclient/machinery/watch_event.h"

namespace vorn::kubeclient::inline machinery {

// The slash stays for the empty group: "/v1, Kind=Status".
std::string GroupVersionKind::String() const {
  return absl::StrCat(group, "/", version, ", Kind=", kind);
}

std::string GroupResource::String() const { return QualifiedResource(group, resource); }

absl::Status Scheme::Add(GroupVersionKind gvk, std::type_index type, DecodeFunc decode) {
  auto it = kinds_.find(gvk);
  if (it != kinds_.end()) {
    // The first decoder stays and by_type_ gets no second entry, so ObjectKinds lists the kind
    // once.
    if (it->second.type == type) return absl::OkStatus();
    return absl::AlreadyExistsError(absl::StrCat("double registration of different types for ", gvk.String()));
  }
  // This copy of gvk must come first, because the next line moves it into the map.
  by_type_.emplace_back(type, gvk);
  kinds_.emplace(std::move(gvk), Entry{type, std::move(decode)});
  return absl::OkStatus();
}

absl::Status Scheme::AddMetaKinds(const GroupVersion& gv) {
  const std::pair<std::string_view, std::type_index> kinds[] = {
      {"ListOptions", typeid(ListOptions)},     {"GetOptions", typeid(GetOptions)},
      {"DeleteOptions", typeid(DeleteOptions)}, {"CreateOptions", typeid(CreateOptions)},
      {"UpdateOptions", typeid(UpdateOptions)}, {"PatchOptions", typeid(PatchOptions)},
      {"WatchEvent", typeid(WatchEvent)},
  };
  for (const auto& [kind, type] : kinds) {
    // CreateOptions and UpdateOptions share one record here; the kind name
    // tells them apart.
    GroupVersionKind gvk{gv.group, gv.version, std::string(kind)};
    // A kind already present is skipped whatever type it holds, where Add would report a clash of
    // types.
    if (kinds_.count(gvk)) continue;
    by_type_.emplace_back(type, gvk);
    // Without a decoder the kind is known to Recognizes and ObjectKinds, but Decode answers
    // NotFound for it.
    kinds_.emplace(std::move(gvk), Entry{type, nullptr});
  }
  return absl::OkStatus();
}

absl::Status Scheme::AddUnversionedKinds() {
  GroupVersion v1{"", "v1"};
  if (auto st = AddKnownType<Status>(v1, "Status"); !st.ok()) return st;
  // These empty types only lend each kind a distinct typeid. They are the same types on each call,
  // so a repeated call passes Add's check.
  struct APIVersions {};
  struct APIGroupList {};
  struct APIGroup {};
  struct APIResourceList {};
  const std::pair<std::string_view, std::type_index> kinds[] = {{"APIVersions", typeid(APIVersions)},
                                                                {"APIGroupList", typeid(APIGroupList)},
                                                                {"APIGroup", typeid(APIGroup)},
                                                                {"APIResourceList", typeid(APIResourceList)}};
  for (const auto& [kind, type] : kinds) {
    if (auto st = Add({"", "v1", std::string(kind)}, type, nullptr); !st.ok()) return st;
  }
  return absl::OkStatus();
}

bool Scheme::Recognizes(const GroupVersionKind& gvk) const { return kinds_.count(gvk) > 0; }

std::vector<GroupVersionKind> Scheme::ObjectKinds(std::type_index type) const {
  std::vector<GroupVersionKind> out;
  for (const auto& [t, gvk] : by_type_) {
    if (t == type) out.push_back(gvk);
  }
  return out;
}

absl::StatusOr<DecodedObject> Scheme::Decode(const Json& j) const {
  if (!j.is_object()) return absl::InvalidArgumentError("object to decode is not a JSON object");
  TypeMeta tm;
  ReadTypeMeta(j, tm);
  if (tm.kind.empty()) return absl::InvalidArgumentError("Object 'Kind' is missing in the object");
  GroupVersionKind gvk;
  // "apps/v1" splits into group "apps" and version "v1"; "v1" has no slash and leaves the group
  // empty.
  if (auto slash = tm.api_version.find('/'); slash == std::string::npos) {
    gvk.version = tm.api_version;
  } else {
    gvk.group = tm.api_version.substr(0, slash);
    gvk.version = tm.api_version.substr(slash + 1);
  }
  gvk.kind = tm.kind;
  auto it = kinds_.find(gvk);
  if (it == kinds_.end() || !it->second.decode) {
    return absl::NotFoundError(absl::StrCat("no kind \"", gvk.kind, "\" is registered for version \"",
                                            tm.api_version, "\" in the scheme"));
  }
  auto obj = it->second.decode(j);
  if (!obj.ok()) return obj.status();
  // The type travels with the untyped pointer because DecodedObject::As compares it before
  // casting.
  return DecodedObject{gvk, it->second.type, std::move(*obj)};
}

absl::Status SchemeBuilder::AddToScheme(Scheme& scheme) const {
  // Registrations made before the failing function stay in the scheme; nothing is rolled back.
  for (const auto& f : funcs_) {
    if (auto st = f(scheme); !st.ok()) return st;
  }
  return absl::OkStatus();
}

}  // namespace vorn::kubeclient::machinery
