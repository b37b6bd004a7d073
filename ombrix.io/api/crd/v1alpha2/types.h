// ombrix.io/v1alpha2: GProductResource, whose spec adds the resource's name.
#pragma once

#include "ombrix.io/api/crd/v1alpha1/product_types.h"

namespace ombrix::api::crd::v1alpha2 {

namespace kube = vorn::kubeclient;
using kube::Always;
using kube::from_json;
using kube::OmitEmpty;
using kube::to_json;

// The nested records have the fields, keys and rules of v1alpha1.
using v1alpha1::QuotaResource;
using v1alpha1::QuotaType;
using v1alpha1::QuotaTypeResource;
using v1alpha1::Subresources;

struct GProductResourceSpec {
  std::string gproduct;
  std::string type;
  // Stands between type and quota_types, so a positional initialiser written for a spec without it
  // would put its values in the wrong members.
  std::string name;
  // Left out of the JSON when empty, whereas the subresources next to it are marked Always.
  std::vector<QuotaType> quota_types;
  Subresources subresources;
  friend bool operator==(const GProductResourceSpec&, const GProductResourceSpec&) = default;
};

// Has no members, so two values are always equal and the status never makes two GProductResource
// objects differ.
struct GProductResourceStatus {
  friend bool operator==(const GProductResourceStatus&, const GProductResourceStatus&) = default;
};

struct GProductResource {
  kube::TypeMeta type_meta;
  kube::ObjectMeta metadata;
  GProductResourceSpec spec;
  GProductResourceStatus status;
  friend bool operator==(const GProductResource&, const GProductResource&) = default;
};
using GProductResourceList = kube::ObjectList<GProductResource>;

constexpr auto JsonFields(const GProductResourceSpec*) {
  using T = GProductResourceSpec;
  return std::tuple{Always("gproduct", &T::gproduct), Always("type", &T::type), Always("name", &T::name),
                    OmitEmpty("quotaTypes", &T::quota_types), Always("subresources", &T::subresources)};
}
// An empty tuple and not a missing overload: the type still answers the JsonFields call, with no
// keys to write. A first status member would need its entry here.
constexpr auto JsonFields(const GProductResourceStatus*) { return std::tuple{}; }
constexpr auto JsonFields(const GProductResource*) { return kube::ObjectFields<GProductResource>(); }

}  // namespace ombrix::api::crd::v1alpha2

OMBRIX_RESOURCE_TRAITS(ombrix::api::crd::v1alpha2, GProductResource, "v1alpha2", "gproductresources", "gproductresource",
                       false, true);
