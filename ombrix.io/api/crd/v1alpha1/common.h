// What every record header of ombrix.io/v1alpha1 uses.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "pkg/integration/kube/meta.h"
#include "pkg/integration/kube/resource.h"
#include "pkg/integration/kuberecord/condition.h"
#include "pkg/integration/kuberecord/record_json.h"

namespace ombrix::api::crd::v1alpha1 {

namespace kube = vorn::integration::kube;
namespace kuberecord = vorn::integration::kuberecord;
using kuberecord::Always;
using kuberecord::Condition;
using kuberecord::from_json;
using kuberecord::Inline;
using kuberecord::OmitEmpty;
using kuberecord::to_json;

using StringMap = std::map<std::string, std::string>;

}  // namespace ombrix::api::crd::v1alpha1

// ResourceTraits of the ombrix.io kind ns::Kind: resource and singular names,
// scope and whether its status is written through the status sub-resource.
#define OMBRIX_RESOURCE_TRAITS(ns, Kind, version, resource, singular, namespaced, has_status) \
  template <>                                                                            \
  struct vorn::integration::kube::ResourceTraits<ns::Kind> {                             \
    static constexpr ResourceInfo kInfo{"ombrix.io", version,    #Kind,     #Kind "List", \
                                        resource,    singular,   namespaced, has_status};   \
  }
