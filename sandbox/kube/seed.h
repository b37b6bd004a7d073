// Loads objects into the sandbox API server at start: every .yaml, .yml and
// .json file of a directory (several YAML documents per file, and "List"
// objects, allowed) goes to the management cluster; files under
// "clusters/<name>/" go to that member cluster. CustomResourceDefinitions are
// loaded first, so the objects of their kinds can follow in any file.
#pragma once

#include <string>

#include "absl/status/status.h"
#include "pkg/kubeclient/machinery/json.h"
#include "sandbox/kube/api_server.h"

namespace vorn::sandbox::kube {

absl::Status LoadSeedDirectory(ApiServer& server, const std::string& dir);

// Stores one object as the server would on create; its status, when the kind
// has one, is kept.
absl::Status SeedObject(Cluster& cluster, const kubeclient::Json& obj);

// YAML text (one or more documents) as JSON values, with plain scalars typed
// as YAML 1.2's core schema reads them.
absl::StatusOr<std::vector<kubeclient::Json>> YamlDocumentsToJson(const std::string& text);

}  // namespace vorn::sandbox::kube
