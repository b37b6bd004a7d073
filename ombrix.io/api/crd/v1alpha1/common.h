// What every record header of ombrix.io/v1alpha1 uses.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "pkg/kubeclient/machinery/condition.h"
#include "pkg/kubeclient/machinery/meta.h"
#include "pkg/kubeclient/machinery/record_json.h"
#include "pkg/kubeclient/machinery/resource.h"

namespace ombrix::api::crd::v1alpha1 {

namespace kube = vorn::kubeclient;
using kube::Always;
using kube::Condition;
using kube::from_json;
using kube::Inline;
using kube::OmitEmpty;
using kube::to_json;

using StringMap = std::map<std::string, std::string>;

}  // namespace ombrix::api::crd::v1alpha1

// ResourceTraits of the ombrix.io kind ns::Kind: resource and singular names,
// scope and whether its status is written through the status sub-resource.
#define OMBRIX_RESOURCE_TRAITS(ns, Kind, version, resource, singular, namespaced, has_status) \
  template <>                                                                            \
  struct vorn::kubeclient::ResourceTraits<ns::Kind> {                                    \
    static constexpr ResourceInfo kInfo{"ombrix.io", version,    #Kind,     #Kind "List", \
                                        resource,    singular,   namespaced, has_status};   \
  }
