// Loads the stand-in's records from a directory of YAML files, each optional:
//   clusters.yaml      Cluster records (JSON form of the messages), one per document
//   helmrepos.yaml     HelmRepo records; metadata.cluster empty: every cluster
//   helmreleases.yaml  HelmRelease records
//   charts.yaml        {chart: <name>, objects: [Kubernetes objects], crds: [files]}
//                      per document: what auto-ready creates when the chart is
//                      installed, and the files (relative to the seed directory) of
//                      the CustomResourceDefinitions every install creates
//   canned.yaml        a mapping "Service/Method" -> response (JSON form)
#pragma once

#include <string>

#include "absl/status/status.h"
#include "sandbox/quarn/server.h"

namespace vorn::sandbox::quarn {

absl::Status LoadSeed(Server& server, const std::string& dir);

}  // namespace vorn::sandbox::quarn
