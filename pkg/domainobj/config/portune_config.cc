/*
 * Turns YAML text into the portune configuration record and the record back into YAML. Decoding
 * writes over the record it is given, so a key that is absent or null keeps the value already
 * there, which is how defaults survive a partial file. The nested lambdas follow the nesting of
 * the YAML, and each lookup through Child also marks its key as known, so a key without a Child
 * call is reported as unknown. A new setting therefore needs its key both in the decoding half and
 * in PortuneConfigToYaml.
 */
#include "pkg/domainobj/config/portune_config.h"

#include <yaml-cpp/yaml.h>

#include "pkg/domainobj/config/record_decoders.h"
#include "pkg/domainobj/config/yaml_decoder.h"

namespace vorn::domainobj::config {
namespace {

using Y = YamlDecoder;

void DecodeModules(Y& d, const YAML::Node& n, Modules& mods) {
  d.Record(n, "config.Modules", [&](Y& d, const YAML::Node& m) {
    d.Record(d.Child(m, "server"), "config.GRPCServerConfig", [&](Y& d, const YAML::Node& s) {
      d.Port(d.Child(s, "port"), mods.server.port);
      d.Bool(d.Child(s, "enableAudit"), mods.server.enable_audit);
      DecodeEdgeUnit(d, d.Child(s, "edgeunitConfig"), mods.server.edgeunit_config);
    });
    d.Record(d.Child(m, "gateway"), "config.GRPCGatewayConfig", [&](Y& d, const YAML::Node& g) {
      d.Bool(d.Child(g, "enable"), mods.gateway.enable);
      d.Port(d.Child(g, "port"), mods.gateway.port);
      // The timeouts and ioThreads take any int64, negative ones included, while Port limits its
      // values to 0 to 65535.
      d.Int64(d.Child(g, "readTimeout"), mods.gateway.read_timeout);
      d.Int64(d.Child(g, "readBodyTimeout"), mods.gateway.read_body_timeout);
      d.Bool(d.Child(g, "accessLog"), mods.gateway.access_log);
      d.Bool(d.Child(g, "swagger"), mods.gateway.swagger);
      d.Int64(d.Child(g, "ioThreads"), mods.gateway.io_threads);
    });
    d.Record(d.Child(m, "admission"), "config.Admission", [&](Y& d, const YAML::Node& a) {
      d.Bool(d.Child(a, "enable"), mods.admission.enable);
      d.Port(d.Child(a, "port"), mods.admission.port);
      d.String(d.Child(a, "serviceName"), mods.admission.service_name);
      d.Int64(d.Child(a, "readTimeout"), mods.admission.read_timeout);
      d.Int64(d.Child(a, "readBodyTimeout"), mods.admission.read_body_timeout);
      auto tls = d.Child(a, "tls");
      // The test must come before the assignment below, because assigning makes the optional
      // present. Without it a file lacking tls would end up with a block of empty paths. An empty
      // mapping, "tls: {}", does count as present.
      if (tls.IsDefined() && !tls.IsNull()) {
        // Starts from the block already in the record, if there is one, so a file that gives only
        // certFile keeps the other two paths.
        TLSConfig t = mods.admission.tls.value_or(TLSConfig{});
        d.Record(tls, "config.TLSConfig", [&](Y& d, const YAML::Node& x) {
          d.String(d.Child(x, "certFile"), t.cert_file);
          d.String(d.Child(x, "keyFile"), t.key_file);
          d.String(d.Child(x, "caCertFile"), t.ca_cert_file);
        });
        mods.admission.tls = t;
      }
    });
  });
}

// Uses the same four keys as DecodeEdgeUnit, so the two must change together.
YAML::Node EdgeUnitYaml(const EdgeUnit& e) {
  YAML::Node n;
  n["kubeedgeHelmRepo"] = e.kubeedge_helm_repo;
  n["kubeedgeImageRepo"] = e.kubeedge_image_repo;
  n["vornHelmRepo"] = e.vorn_helm_repo;
  n["vornImageRepo"] = e.vorn_image_repo;
  return n;
}

}  // namespace

// Adds the defaults that the member initializers in the header do not give. The image repo becomes
// "registry-mirror.vorn.io/kubeedge", while the two vorn repos stay empty here, unlike in the
// stewel defaults.
PortuneConfig NewDefaultPortuneConfig() {
  PortuneConfig c;
  c.modules.server.edgeunit_config.kubeedge_image_repo = std::string(kDefaultImageRegistry) + "/kubeedge";
  c.integration.quarn.endpoint = std::string(kDefaultQuarnEndpoint);
  c.integration.ombrix.portune.endpoint = std::string(kDefaultOmbrixEndpoint);
  c.integration.ombrix.auditlog.endpoint = std::string(kDefaultOmbrixAuditEndpoint);
  return c;
}

// Fields are written as they are met, so after an error the record may hold a mix of new and
// former values: a field with a bad value keeps its former one, while good fields before and after
// it are already set.
absl::Status DecodePortuneConfig(std::string_view yaml, PortuneConfig& c, std::vector<std::string>* unknown_keys) {
  return DecodeYaml(yaml, "config.PortuneConfig", [&](Y& d, const YAML::Node& top) {
    d.String(d.Child(top, "namespace"), c.namespace_name);
    DecodeModules(d, d.Child(top, "modules"), c.modules);
    d.Record(d.Child(top, "integration"), "config.PortuneIntegration", [&](Y& d, const YAML::Node& i) {
      DecodeEndpoint(d, d.Child(i, "quarn"), c.integration.quarn);
      d.Record(d.Child(i, "ombrix"), "config.OmbrixEndpoint", [&](Y& d, const YAML::Node& o) {
        d.Int64(d.Child(o, "informerResyncSeconds"), c.integration.ombrix.informer_resync_seconds);
        DecodeEndpoint(d, d.Child(o, "portune"), c.integration.ombrix.portune);
        DecodeEndpoint(d, d.Child(o, "auditlog"), c.integration.ombrix.auditlog);
        d.String(d.Child(o, "jwksFile"), c.integration.ombrix.jwks_file);
      });
      DecodeKube(d, d.Child(i, "kube"), c.integration.kube);
    });
  }, unknown_keys);
}

std::string PortuneConfigToYaml(const PortuneConfig& c) {
  YAML::Node root;
  root["namespace"] = c.namespace_name;
  auto& m = c.modules;
  // Indexing a non-const node with a missing key creates it, so the intermediate maps need no
  // setup.
  root["modules"]["server"]["port"] = m.server.port;
  root["modules"]["server"]["enableAudit"] = m.server.enable_audit;
  root["modules"]["server"]["edgeunitConfig"] = EdgeUnitYaml(m.server.edgeunit_config);
  root["modules"]["gateway"]["enable"] = m.gateway.enable;
  root["modules"]["gateway"]["port"] = m.gateway.port;
  root["modules"]["gateway"]["readTimeout"] = m.gateway.read_timeout;
  root["modules"]["gateway"]["readBodyTimeout"] = m.gateway.read_body_timeout;
  root["modules"]["gateway"]["accessLog"] = m.gateway.access_log;
  root["modules"]["gateway"]["swagger"] = m.gateway.swagger;
  root["modules"]["gateway"]["ioThreads"] = m.gateway.io_threads;
  root["modules"]["admission"]["enable"] = m.admission.enable;
  root["modules"]["admission"]["port"] = m.admission.port;
  root["modules"]["admission"]["serviceName"] = m.admission.service_name;
  root["modules"]["admission"]["readTimeout"] = m.admission.read_timeout;
  root["modules"]["admission"]["readBodyTimeout"] = m.admission.read_body_timeout;
  // Written only when present, so the output tells a configuration without tls from one whose
  // paths are empty.
  if (m.admission.tls) {
    root["modules"]["admission"]["tls"]["certFile"] = m.admission.tls->cert_file;
    root["modules"]["admission"]["tls"]["keyFile"] = m.admission.tls->key_file;
    root["modules"]["admission"]["tls"]["caCertFile"] = m.admission.tls->ca_cert_file;
  }
  auto& i = c.integration;
  root["integration"]["quarn"]["endpoint"] = i.quarn.endpoint;
  root["integration"]["quarn"]["callTimeout"] = i.quarn.call_timeout;
  root["integration"]["ombrix"]["informerResyncSeconds"] = i.ombrix.informer_resync_seconds;
  root["integration"]["ombrix"]["portune"]["endpoint"] = i.ombrix.portune.endpoint;
  root["integration"]["ombrix"]["portune"]["callTimeout"] = i.ombrix.portune.call_timeout;
  // Only the endpoint is written for auditlog, though DecodeEndpoint accepts a callTimeout there
  // too. The log line therefore does not show that value.
  root["integration"]["ombrix"]["auditlog"]["endpoint"] = i.ombrix.auditlog.endpoint;
  root["integration"]["ombrix"]["jwksFile"] = i.ombrix.jwks_file;
  root["integration"]["kube"]["kubeconfig"] = i.kube.kubeconfig;
  root["integration"]["kube"]["master"] = i.kube.master;
  root["integration"]["kube"]["requestTimeout"] = i.kube.request_timeout;
  YAML::Emitter out;
  // Flow style is what puts the whole tree on one line, as nested braces instead of indented
  // blocks.
  out << YAML::Flow << root;
  // The pointer belongs to the emitter. Returning std::string copies the text before the emitter
  // is destroyed.
  return out.c_str();
}

}  // namespace vorn::domainobj::config
