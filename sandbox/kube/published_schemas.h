// The OpenAPI documents a cluster publishes for the resources whose
// definitions carry a schema, as kubectl explain reads them: in v3 a root
// listing one document per group-version ("/openapi/v3"), and each document
// with one schema per kind, found by its x-kubernetes-group-version-kind; in
// v2 one document of them all.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pkg/kubeclient/machinery/json.h"
#include "sandbox/kube/resource_type.h"

namespace vorn::sandbox::kube {

// The OpenAPI v2 document of the same schemas, as older kubectl releases
// read it for explain and their client-side checks: one definition per kind,
// with values that may be null left untyped, as v2 has no null.
kubeclient::Json OpenApiV2Document(const std::vector<ResourceType>& types);
// A v2 document in the protobuf form kubectl asks for (the openapi.v2
// Document message).
std::string OpenApiV2Protobuf(const kubeclient::Json& document);

// `url_prefix` comes before "/openapi/v3/..." in the documents' addresses
// ("/clusters/edge-1" for a member cluster).
kubeclient::Json OpenApiV3Root(const std::vector<ResourceType>& types, const std::string& url_prefix);

// The document of "apis/<group>/<version>" (or "api/<version>"); none when no
// resource of it has a schema.
std::optional<kubeclient::Json> OpenApiV3Document(const std::vector<ResourceType>& types,
                                                  const std::string& group_version_path);

}  // namespace vorn::sandbox::kube
