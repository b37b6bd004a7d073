// Object names as a Kubernetes API server checks them on create: a DNS-1123
// subdomain for most kinds, the kind's own rule where it has one.
#pragma once

#include <string>
#include <vector>

#include "pkg/kubeclient/machinery/json.h"
#include "pkg/kubeclient/machinery/status.h"
#include "sandbox/kube/resource_type.h"

namespace vorn::sandbox::kube {

// Each broken rule of the object's metadata.name (and of metadata.generateName
// when set), as the causes of a 422 "Invalid" Status; empty when it passes.
std::vector<kubeclient::StatusCause> NameProblems(const ResourceType& t, const kubeclient::Json& object);

// The rules themselves, each failure in the server's own words.
std::vector<std::string> DNS1123LabelProblems(const std::string& value);
std::vector<std::string> DNS1123SubdomainProblems(const std::string& value);
std::vector<std::string> DNS1035LabelProblems(const std::string& value);

}  // namespace vorn::sandbox::kube
