// One REST route: an HTTP binding of an RPC method, with everything the
// transcoder needs per request resolved at start (field descriptors,
// prototypes, the query filter), so no request looks anything up by name.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "google/protobuf/descriptor.h"
#include "google/protobuf/message.h"
#include "pkg/utils/httprule/path_template.h"

namespace vorn::portune::grpcgateway::mux {

using utils::httprule::ParsePathTemplate;
using utils::httprule::PathTemplate;
using utils::httprule::TemplateSegment;
using utils::httprule::TemplateVariable;
using FieldPath = std::vector<const google::protobuf::FieldDescriptor*>;

struct PathParam {
  std::string name;  // as the template writes it ("workspaceId", "metadata.name")
  FieldPath fields;
  size_t begin = 0;
  size_t end = 0;
  bool deep = false;
};

enum class BodyKind {
  kNone,   // no body is read
  kWhole,  // "*": the whole request
  kField,  // one field of the request
};

struct Route {
  std::string http_method;  // "GET", "POST", ... or a custom method
  PathTemplate path;
  const google::protobuf::MethodDescriptor* method = nullptr;
  std::string full_method;  // "/<package>.<Service>/<Method>"
  size_t binding = 0;       // 0: the rule itself; 1, 2, ...: its additional bindings
  size_t order = 0;         // registration order over the whole table

  std::vector<PathParam> params;
  BodyKind body = BodyKind::kNone;
  FieldPath body_field;
  // Query parameters are read only when the body is not "*" and some field
  // is bound neither by the path nor by the body.
  bool reads_query = false;
  // Proto-name paths the query may not set: the path variables and the body field.
  std::vector<std::vector<std::string>> query_filter;

  const google::protobuf::Message* request_prototype = nullptr;
  const google::protobuf::Message* response_prototype = nullptr;
  // The answer is written raw with its own content type.
  bool response_is_http_body = false;
  // HttpRule.response_body: the one field of the answer that is written.
  FieldPath response_field;
};

}  // namespace vorn::portune::grpcgateway::mux
