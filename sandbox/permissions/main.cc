// sandbox-permission-table: prints the sandbox's ConfigMap
// "api-permission-config" with an entry for every HTTP binding of every
// method the server registers, the gateway's REST routes and the bindings
// it does not serve alike: a method the gRPC door alone serves is checked
// on its primary binding. A route needs the permission of the product resource it acts on,
// with the action of its HTTP method, so a route's twins in other versions
// need the same. The output is committed as seed data:
//   build/sandbox/permissions/sandbox-permission-table > sandbox/seed/kube/31-api-permission-config.yaml
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "google/protobuf/descriptor.h"
#include "pkg/portune/grpcgateway/mux/route_table.h"
#include "pkg/portune/servicetable/service_table.h"

namespace {

namespace gw = vorn::portune::grpcgateway;

// The collection a route acts on (the first literal after the version and
// its workspace, cluster and namespace scopes) to the product resource.
const std::map<std::string, std::string>& Resources() {
  static const std::map<std::string, std::string> table = {
      {"edgeunits", "edgeunit"},
      {"edgeunit-resource-policies", "edgeunit"},
      {"registries", "edgeunit"},
      {"helmrepos", "edgeunit"},
      {"nodes", "edgenode"},
      {"nodegroups", "edgenode"},
      {"nodegroupnodes", "edgenode"},
      {"batch-nodes", "edgenode"},
      {"join-config", "edgenode"},
      {"join-help", "edgenode"},
      {"nodeupgradejobs", "edgenode"},
      {"imageprepulljobs", "edgenode"},
      {"cloudshells", "edgenode"},
      {"metrics", "edgenode"},
      {"publicmetricrange", "edgenode"},
      {"settings", "edgenode"},
      {"deployments", "edgeapp"},
      {"deployment", "edgeapp"},
      {"workloads", "edgeapp"},
      {"replicasets", "edgeapp"},
      {"pods", "edgeapp"},
      {"configmaps", "edgeapp"},
      {"secrets", "edgeapp"},
      {"services", "edgeapp"},
      {"events", "edgeapp"},
      {"customresources", "edgeapp"},
      {"gvr", "edgeapp"},
      {"internalresources", "edgeapp"},
      {"edgeapplications", "edgeapp"},
      {"edgeappoverridefeatures", "edgeapp"},
      {"devices", "edgedevice"},
      {"devicemodels", "edgedevice"},
      {"rules", "edgerouter"},
      {"ruleendpoints", "edgerouter"},
  };
  return table;
}

std::string Action(const std::string& method) {
  if (method == "GET") return "get";
  if (method == "POST") return "create";
  if (method == "DELETE") return "delete";
  return "update";  // PUT, PATCH
}

struct Entry {
  std::string url;
  std::string method;
  std::string permission;
  std::string note;  // a comment line before the entry, if any
};

// "/a/{x}/b/{y}" as the table writes it: "/a/{}/b/{}". The table matches
// the path split at its slashes, so a custom verb rides in the last segment:
// "{name}:pause" is one "{}", "b:pause" stays literal.
std::string TableUrl(const gw::mux::Route& r) {
  std::vector<std::string> parts;
  for (const auto& seg : r.path.segments) {
    parts.push_back(seg.kind == gw::mux::TemplateSegment::Kind::kLiteral ? seg.literal : "{}");
  }
  if (!r.path.verb.empty() && parts.back() != "{}") parts.back() += ":" + r.path.verb;
  return "/" + absl::StrJoin(parts, "/");
}

// The permission of a route; empty when its collection is unknown.
std::string PermissionOf(const gw::mux::Route& r, std::string* note) {
  std::vector<std::string> lit;
  for (const auto& seg : r.path.segments) {
    lit.push_back(seg.kind == gw::mux::TemplateSegment::Kind::kLiteral ? seg.literal : "{}");
  }
  // apis / <group> / <version> / ...
  if (lit.size() < 4 || lit[0] != "apis") return "";
  const std::string& group = lit[1];
  size_t at = 3;
  auto skip_scope = [&](const char* word) {
    if (at + 1 < lit.size() && lit[at] == word && lit[at + 1] == "{}") at += 2;
  };
  skip_scope("workspaces");
  skip_scope("clusters");
  // ".../namespaces/devices": the devices of every namespace.
  if (at + 1 < lit.size() && lit[at] == "namespaces") at += lit[at + 1] == "{}" ? 2 : 1;
  if (at >= lit.size()) {
    // The caller's own workspaces, their clusters and namespaces.
    return "ombrix.workspace.get";
  }
  if (group == "system.vorn.io") {
    if (lit[at] == "kubeedge-versions") {
      *note = "The versions to install matter only to those who create edge units.";
      return "vorn.edgeunit.create";
    }
    return "vorn.edgeunit.get";  // constants, feature gates, the caller's own permissions
  }
  if (lit[at] == "workspaces" || lit[at] == "clusters" || lit[at] == "namespaces") return "ombrix.workspace.get";
  // The innermost collection decides: ".../edgeunits/{}/batch-nodes" acts on nodes.
  std::string resource;
  for (size_t i = at; i < lit.size(); ++i) {
    std::string word = lit[i].substr(0, lit[i].find(':'));
    if (auto it = Resources().find(word); it != Resources().end()) resource = it->second;
  }
  // ".../namespaces/{}/{kind}/...": objects of any kind, as JSON.
  if (resource.empty() && lit[at] == "{}") resource = "edgeapp";
  if (resource.empty()) return "";
  return "vorn." + resource + "." + Action(r.http_method);
}

}  // namespace

int main() {
  std::vector<Entry> entries;
  std::set<std::pair<std::string, std::string>> seen;
  std::vector<std::string> unknown;
  for (const auto& info : vorn::portune::servicetable::Services()) {
    const auto* service =
        google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(std::string(info.service));
    if (!service) {
      std::cerr << "no descriptor for " << info.service << "\n";
      return 1;
    }
    auto routes = gw::mux::RoutesOfService(*service);
    if (!routes.ok()) {
      std::cerr << routes.status() << "\n";
      return 1;
    }
    for (const auto& r : *routes) {
      if (!r.path.variables.empty() && r.path.variables.back().deep) {
        std::cerr << "a table entry cannot stand for " << r.path.text << "\n";
        return 1;
      }
      std::string note;
      std::string permission = PermissionOf(r, &note);
      if (permission.empty()) {
        unknown.push_back(r.http_method + " " + r.path.text);
        continue;
      }
      Entry e{TableUrl(r), r.http_method, permission, note};
      if (!seen.insert({e.url, e.method}).second) {
        for (const Entry& before : entries) {
          if (before.url == e.url && before.method == e.method && before.permission != e.permission) {
            std::cerr << "one entry for routes of two permissions: " << e.method << " " << e.url << "\n";
            return 1;
          }
        }
        continue;
      }
      entries.push_back(std::move(e));
    }
  }
  if (!unknown.empty()) {
    std::cerr << "routes of no known collection:\n  " << absl::StrJoin(unknown, "\n  ") << "\n";
    return 1;
  }
  // Two entries that match one path with different permissions would let
  // the first decide for both.
  auto overlap = [](const Entry& a, const Entry& b) {
    std::vector<std::string> x = absl::StrSplit(a.url, '/'), y = absl::StrSplit(b.url, '/');
    if (a.method != b.method || x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
      if (x[i] != y[i] && x[i] != "{}" && y[i] != "{}") return false;
    }
    return true;
  };
  for (size_t i = 0; i < entries.size(); ++i) {
    for (size_t j = i + 1; j < entries.size(); ++j) {
      if (entries[i].permission != entries[j].permission && overlap(entries[i], entries[j])) {
        std::cerr << "overlap: " << entries[i].method << " " << entries[i].url << " and " << entries[j].url << "\n";
      }
    }
  }
  std::cout << "# Every HTTP binding of every registered method with the permission of the resource\n"
               "# it acts on and the action of its method. Made by sandbox-permission-table\n"
               "# (sandbox/permissions) from the registered services: regenerate, do not edit.\n"
               "apiVersion: v1\n"
               "kind: ConfigMap\n"
               "metadata: {name: api-permission-config, namespace: vorn-system}\n"
               "data:\n"
               "  config.yaml: |\n"
               "    apiPermissions:\n";
  for (const auto& e : entries) {
    if (!e.note.empty()) std::cout << "    # " << e.note << "\n";
    std::cout << "    - url: \"" << e.url << "\"\n      method: " << e.method << "\n      permission: " << e.permission
              << "\n";
  }
  return 0;
}
