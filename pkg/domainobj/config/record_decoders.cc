/*
 * Decodes the blocks that both configurations contain, each through one Record call that writes
 * over the struct passed in. None of them resets a field first, because the two programs start
 * from different defaults and absent keys must keep them.
 */
#include "pkg/domainobj/config/record_decoders.h"

namespace vorn::domainobj::config {

using Y = YamlDecoder;

void DecodeEdgeUnit(Y& d, const YAML::Node& n, EdgeUnit& e) {
  d.Record(n, "config.EdgeUnit", [&](Y& d, const YAML::Node& m) {
    d.String(d.Child(m, "kubeedgeHelmRepo"), e.kubeedge_helm_repo);
    d.String(d.Child(m, "kubeedgeImageRepo"), e.kubeedge_image_repo);
    d.String(d.Child(m, "vornHelmRepo"), e.vorn_helm_repo);
    d.String(d.Child(m, "vornImageRepo"), e.vorn_image_repo);
  });
}

void DecodeEndpoint(Y& d, const YAML::Node& n, GRPCEndpoint& e) {
  d.Record(n, "config.GRPCEndpoint", [&](Y& d, const YAML::Node& m) {
    d.String(d.Child(m, "endpoint"), e.endpoint);
    // Any int64 passes, negative values included; nothing here gives them a meaning.
    d.Int64(d.Child(m, "callTimeout"), e.call_timeout);
  });
}

void DecodeKube(Y& d, const YAML::Node& n, KubeConfig& k) {
  d.Record(n, "config.KubeConfig", [&](Y& d, const YAML::Node& m) {
    d.String(d.Child(m, "kubeconfig"), k.kubeconfig);
    d.String(d.Child(m, "master"), k.master);
    d.Int64(d.Child(m, "requestTimeout"), k.request_timeout);
  });
}

}  // namespace vorn::domainobj::config
