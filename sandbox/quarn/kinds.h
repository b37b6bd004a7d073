// The Kubernetes kinds the stand-in serves, and how each becomes its message.
#pragma once

#include <functional>
#include <string>

#include <google/protobuf/message.h>

#include "sandbox/quarn/member_clusters.h"

namespace vorn::sandbox::quarn {

struct Kind {
  KubeResource resource;
  // Mends what the reflective fill (kube_to_proto.h) cannot know.
  std::function<void(const Json& object, google::protobuf::Message& out)> mend;
};

namespace kinds {
const Kind& Namespaces();
const Kind& Nodes();
const Kind& Pods();
const Kind& Secrets();
const Kind& ConfigMaps();
const Kind& Services();
const Kind& Events();
const Kind& Deployments();
const Kind& DaemonSets();
const Kind& ReplicaSets();
const Kind& StatefulSets();
const Kind& Jobs();
const Kind& CronJobs();
const Kind& CustomResourceDefinitions();
}  // namespace kinds

// The object as the kind's message, its metadata naming the cluster.
void ToQuarn(const Kind& kind, const std::string& cluster, const Json& object, google::protobuf::Message& out);

// A Kubernetes quantity ("250m", "2", "8Gi") in base units; 0 when unreadable.
double ParseQuantity(const std::string& text);

}  // namespace vorn::sandbox::quarn
