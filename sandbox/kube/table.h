// The Table form (meta.k8s.io) that kubectl asks for when it prints objects:
// a Name column, then the printer columns of the resource's definition (Age
// alone when it names none), one row per object, each cell read at its
// column's JSON path.
#pragma once

#include <chrono>
#include <string_view>

#include "pkg/kubeclient/machinery/json.h"
#include "sandbox/kube/resource_type.h"

namespace vorn::sandbox::kube {

// The Table version an Accept header asks for ("v1" or "v1beta1"), empty
// when it asks for none.
std::string TableVersionAsked(std::string_view accept);

// `answer` is an object or a list of `type`; `include_object` is the
// request's includeObject ("None", "Metadata" (the default) or "Object").
kubeclient::Json TableOf(const ResourceType& type, const kubeclient::Json& answer, std::string_view table_version,
                         std::string_view include_object,
                         std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// A duration as kubectl's AGE column writes it: "45s", "3m12s", "5h", "12d".
std::string HumanDuration(std::chrono::seconds d);

}  // namespace vorn::sandbox::kube
