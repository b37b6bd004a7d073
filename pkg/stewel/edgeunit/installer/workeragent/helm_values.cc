/*
 * Turns the typed chart values into the YAML document handed to Helm. Settings that callers may
 * vary come from HelmValues, while the rest are fixed here; strings pass through Text so that
 * their content cannot change the document's structure.
 */
#include "pkg/stewel/edgeunit/installer/workeragent/helm_values.h"

#include "pkg/stewel/edgeunit/installer/types/values_tree.h"

namespace vorn::stewel::edgeunit::installer::workeragent {

using types::EmptyMap;
using types::EmptySeq;
using types::Text;

// Registry, repository and tag stay empty here; the caller has to fill them in before rendering.
HelmValues NewDefaultHelmValues() {
  HelmValues v;
  v.worker_agent.replica_count = 1;
  v.worker_agent.admission_port = kDefaultValueWorkerAgentAdmissionPort;
  v.worker_agent.resources = {
      .limits_cpu = "400m", .limits_memory = "256Mi", .requests_cpu = "200m", .requests_memory = "128Mi"};
  return v;
}

std::string GetValuesYAML(const HelmValues& values) {
  YAML::Node global;
  global["imageRegistry"] = Text(values.global.image_registry);
  YAML::Node secrets = EmptySeq();
  for (const std::string& name : values.global.image_pull_secrets) {
    // A YAML::Node is a handle to shared data, so each secret needs a fresh node; reusing one
    // would make the list entries aliases of each other.
    YAML::Node item;
    item["name"] = Text(name);
    secrets.push_back(item);
  }
  global["imagePullSecrets"] = secrets;
  global["imagePullPolicy"] = Text("IfNotPresent");
  global["storageClass"] = Text("");
  global["rbac"] = true;

  const WorkerAgent& w = values.worker_agent;
  YAML::Node agent;
  agent["name"] = Text("vorn-workeragent");
  agent["replicaCount"] = w.replica_count;
  agent["repository"] = Text(w.repository);
  // As Text, a tag such as "1.10" stays a string instead of being read as the number 1.1.
  agent["tag"] = Text(w.tag);
  agent["resources"] = types::ResourcesNode(w.resources);
  agent["nodeSelector"] = EmptyMap();
  agent["tolerations"] = EmptySeq();
  // Keeps the agent's pods off nodes that carry the edge label.
  agent["affinity"] = types::NodeAffinity("node-role.kubernetes.io/edge", "DoesNotExist");
  agent["podAnnotations"] = EmptyMap();
  agent["podSecurityContext"] = EmptyMap();
  agent["securityContext"] = EmptyMap();
  agent["service"]["type"] = Text("ClusterIP");
  agent["service"]["admissionPort"] = w.admission_port;

  YAML::Node root;
  root["global"] = global;
  root["workeragent"] = agent;
  // The chart's own header lines.
  return "# Default values for vorn-workeragent.\n# This is a YAML-formatted file.\n"
         "# Declare variables to be passed into your templates.\n" +
         types::EmitValues(root);
}

}  // namespace vorn::stewel::edgeunit::installer::workeragent
