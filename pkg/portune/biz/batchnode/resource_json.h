// The whole-resource JSON that the batch kinds share: type fields, the
// metadata in its Kubernetes form, the desired state as given and an empty
// status.
#pragma once

#include <map>
#include <string>

#include "common/v1alpha1/objectmeta.pb.h"
#include "google/protobuf/map.h"
#include "pkg/kubeclient/machinery/json.h"

namespace vorn::portune::biz::batchnode {

// Compact, members in this order, "<", ">" and "&" escaped as in every JSON
// text the system hands out; invalid UTF-8 as U+FFFD. `meta` may be null.
std::string ResourceJSON(const std::string& kind, const std::string& api_version,
                         const ::vorn::io::api::common::v1alpha1::ObjectMeta* meta, kubeclient::Json spec);

// The object's JSON without "metadata.managedFields", which the cluster
// writes and no answer of the batch kinds carries; text that is no JSON
// object is returned as it is.
std::string WithoutManagedFields(const std::string& json);

// Labels as a JSON object, keys ascending.
kubeclient::Json LabelsJSON(const google::protobuf::Map<std::string, std::string>& labels);

}  // namespace vorn::portune::biz::batchnode
