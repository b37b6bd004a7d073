// The join token and CA Secrets that KubeEdge's cloud side keeps in namespace
// "kubeedge" of a member cluster, made afresh at start: a P-256 CA whose
// certificate and (SEC 1) key are stored as DER, and a token whose payload
// expires in a day.
#pragma once

#include "absl/status/status.h"
#include "sandbox/kube/cluster.h"

namespace vorn::sandbox::kube {

// Adds Secrets "tokensecret" ("tokendata") and "casecret" ("cadata",
// "cakeydata") to a cluster that has namespace "kubeedge"; a cluster without
// it, or with the Secrets already, is left as it is.
absl::Status SeedKubeEdgeSecrets(Cluster& cluster);

}  // namespace vorn::sandbox::kube
