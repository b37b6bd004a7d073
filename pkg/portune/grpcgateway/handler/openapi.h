// OpenAPI 2.0 documents of the REST API, from the services' descriptors and
// HTTP rules: one per API version (the package "vorn.io.api.core.v1alpha1"
// gives "core/v1alpha1"), with every route, its parameters and the schemas
// of the messages it carries.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "google/protobuf/descriptor.h"
#include "pkg/portune/grpcgateway/handler/doc_comments.h"

namespace vorn::portune::grpcgateway::handler {

// The folder of a service's document: the package without a leading
// "vorn.io.api.", dots as slashes.
std::string DocumentFolder(const google::protobuf::ServiceDescriptor& service);

// Folder → the document's JSON text. Operations, parameters and schemas are
// described by the comments of their declarations (the API's own by default).
std::map<std::string, std::string> GenerateOpenAPI(const std::vector<const google::protobuf::ServiceDescriptor*>& services,
                                                   const DocComments& docs = DocComments::API());

}  // namespace vorn::portune::grpcgateway::handler
