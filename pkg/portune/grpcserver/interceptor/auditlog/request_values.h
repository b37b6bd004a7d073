#pragma once

#include <string>

#include "google/protobuf/message.h"

namespace vorn::portune::grpcserver::interceptor::auditlog {

struct RequestValues {
  std::string name;
  std::string namespace_name;
  std::string cluster;  // "-" when the request names none
};

// The object a request names: the name and namespace of its "metadata", else
// its own "name"; its own "namespace" field wins over the metadata's, even
// when empty; its "cluster" field.
RequestValues GetValuesFromRequest(const google::protobuf::Message& request);

}  // namespace vorn::portune::grpcserver::interceptor::auditlog
