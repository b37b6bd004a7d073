/*
 * Lists the fixed sandbox users and turns the seed's YAML objects into one line of text per user
 * about what it may do. DescribeAccess first reads every file into plain maps and a workspace
 * list, and only then builds the text, because a workspace may name a role that a later file
 * defines. Workspaces are sorted by id in between, so the lines do not depend on file order.
 * Platform roles come first in a user's line, then its workspaces.
 */
#include "sandbox/launcher/seeded_users.h"

#include <algorithm>
#include <filesystem>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "ombrix.io/api/wssdk/v1alpha1/workspaces.h"
#include "yaml-cpp/yaml.h"

namespace vorn::sandbox::launcher {
namespace {

namespace fs = std::filesystem;

struct Role {
  std::string scope;
  // True when at least one permission of the role is something other than a get.
  bool writes = false;
};

// A workspace as the seed holds it. Kept as plain values: a YAML::Node copy
// assigned over another rebinds what both share, so sorting nodes scrambles
// them.
struct Workspace {
  int64_t id = 0;
  std::string alias;
  // Phrases made by Holding, ready to be joined for the report.
  std::vector<std::string> held;
  std::vector<std::pair<std::string, std::vector<std::string>>> users;  // member name, roles
};

// A missing key, or a value that is a list or map, reads as an empty string instead of throwing.
std::string Text(const YAML::Node& n, const char* key) {
  return n && n[key] && n[key].IsScalar() ? n[key].as<std::string>() : "";
}

// Anything that is not a list reads as an empty one, so absent roles or permissions need no check
// by the caller.
std::vector<std::string> Texts(const YAML::Node& n) {
  std::vector<std::string> out;
  if (n && n.IsSequence()) {
    for (const auto& v : n) out.push_back(v.as<std::string>());
  }
  return out;
}

// A permission whose action is not "get" changes something.
bool Writes(const std::vector<std::string>& permissions) {
  return std::any_of(permissions.begin(), permissions.end(), [](const std::string& p) {
    const auto dot = p.rfind('.');
    // The action is what follows the last dot: "a.b.get" only reads, "a.b.update" writes. A
    // permission without a dot counts as writing, and an empty list does not write.
    return dot == std::string::npos || p.substr(dot + 1) != "get";
  });
}

// "edge-1 whole", "edge-1 shared", "edge-1/res-apps".
std::string Holding(const YAML::Node& r) {
  const std::string type = Text(r, "resourceType"), scope = Text(r, "resourceScope"), name = Text(r, "resourceName");
  if (type == "cluster") return name + " whole";
  if (type == "shared-cluster") return name + " shared";
  if (type == "cluster-namespace") return scope + "/" + name;
  // An unknown type is still reported, by its raw type and name.
  return absl::StrCat(type, " ", name);
}

}  // namespace

const std::vector<SandboxUser>& SeededUsers() {
  // Built once on first use; callers share the reference for the life of the program.
  static const std::vector<SandboxUser> users = {
      {"1", "admin", {}},   {"2", "user", {}},      {"11", "whole", {}},   {"12", "shared", {}},  {"13", "tenant", {}},
      {"14", "mixed", {}},  {"15", "outsider", {}}, {"16", "split", {}},   {"17", "crossed", {}}, {"21", "spread", {}},
      {"3", "platform", {}}, {"4", "nobody", {}},  {"40", "member", {}},
  };
  return users;
}

std::string TokenEnvKey(const SandboxUser& user) { return "TOKEN_" + absl::AsciiStrToUpper(user.name); }

absl::StatusOr<SeededAccess> DescribeAccess(const std::string& kube_seed_dir, const std::vector<SandboxUser>& users) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(kube_seed_dir, ec)) {
    if (e.is_regular_file() && (e.path().extension() == ".yaml" || e.path().extension() == ".yml")) {
      files.push_back(e.path());
    }
  }
  if (ec) return absl::NotFoundError(absl::StrCat("cannot read ", kube_seed_dir, ": ", ec.message()));
  // Directory iteration has no set order. Sorting fixes which file is read last, which matters
  // because a later role or platform member of the same name replaces the earlier one.
  std::sort(files.begin(), files.end());

  std::map<std::string, Role> roles;
  std::map<std::string, std::vector<std::string>> platform;  // user -> roles
  std::map<std::string, std::vector<std::string>> in_workspaces;
  // Workspaces in the order of their ids, not of their names.
  std::vector<Workspace> workspaces;
  SeededAccess out;
  // yaml-cpp throws on malformed files and on failed conversions; the handler below turns that
  // into a status.
  try {
    for (const auto& f : files) {
      for (const YAML::Node& doc : YAML::LoadAllFromFile(f.string())) {
        const std::string kind = Text(doc, "kind");
        const YAML::Node status = doc["status"];
        if (kind == "OmbrixRoles" && status["roles"]) {
          for (const auto& r : status["roles"]) {
            roles[Text(r, "name")] = Role{Text(r, "authScope"), Writes(Texts(r["permissions"]))};
          }
        } else if (kind == "MembersRoles" && status["members"]) {
          for (const auto& m : status["members"]) {
            // Group members are skipped, so a group that shares a user's name gives that user
            // nothing.
            if (Text(m, "memberType") == "user") platform[Text(m, "memberName")] = Texts(m["roles"]);
          }
        } else if (kind == "Workspace" && doc["metadata"]) {
          // Read as portune reads it, which leaves out a workspace whose
          // name is no id.
          const std::string name = Text(doc["metadata"], "name");
          const auto id = ombrix::api::wssdk::v1alpha1::ParseWorkspaceId(name);
          if (!id.ok()) {
            out.warnings.push_back(absl::StrCat("workspace \"", name, "\" of ", f.filename().string(),
                                                " left out, as portune leaves it out: ", id.status().message()));
            // Skips this document only; the rest of the file is still read.
            continue;
          }
          Workspace ws{*id, Text(doc["spec"], "alias"), {}, {}};
          for (const auto& r : status["resources"]) ws.held.push_back(Holding(r));
          for (const auto& a : status["authz"]) {
            if (Text(a, "member_type") == "user") ws.users.emplace_back(Text(a, "member_name"), Texts(a["roles"]));
          }
          workspaces.push_back(std::move(ws));
        }
      }
    }
  } catch (const std::exception& e) {
    return absl::InvalidArgumentError(absl::StrCat("cannot read the seeded users: ", e.what()));
  }
  // Ids compare as numbers, so 8 comes before 11, which text order would reverse. The stable sort
  // keeps workspaces with equal ids in the order they were read.
  std::stable_sort(workspaces.begin(), workspaces.end(), [](const auto& a, const auto& b) { return a.id < b.id; });

  // Joins the role names and says whether any of them writes: a viewer and an editor role together
  // give "reads and writes". A role the seed does not define adds no writing but is still named.
  auto may = [&](const std::vector<std::string>& names) {
    bool writes = false;
    for (const auto& n : names) writes = writes || (roles.count(n) && roles.at(n).writes);
    return absl::StrCat(absl::StrJoin(names, ", "), writes ? ", reads and writes" : ", reads");
  };
  for (const Workspace& ws : workspaces) {
    const std::string where = absl::StrCat("workspace ", ws.id, " ", ws.alias, " (",
                                           ws.held.empty() ? "nothing" : absl::StrJoin(ws.held, ", "), ")");
    // Appending in sorted workspace order is what puts each member's entries in id order.
    for (const auto& [member, member_roles] : ws.users) {
      in_workspaces[member].push_back(absl::StrCat(where, ": ", may(member_roles)));
    }
  }

  for (const SandboxUser& u : users) {
    std::vector<std::string> parts;
    if (auto p = platform.find(u.name); p != platform.end() && !p->second.empty()) {
      // Admin is matched by name in any letter case and reported as everything, whatever
      // permissions the seed lists for it.
      const bool admin = std::any_of(p->second.begin(), p->second.end(),
                                     [](const std::string& r) { return absl::EqualsIgnoreCase(r, "Admin"); });
      parts.push_back(admin ? absl::StrCat("platform role ", absl::StrJoin(p->second, ", "), ": everything")
                            : absl::StrCat("platform role ", may(p->second), " in every cluster"));
    }
    if (auto w = in_workspaces.find(u.name); w != in_workspaces.end()) {
      parts.insert(parts.end(), w->second.begin(), w->second.end());
    }
    // Only the users passed in are reported; members found in the seed alone get no line.
    out.users[u.name] = parts.empty() ? "nothing: no role, no workspace" : absl::StrJoin(parts, "; ");
  }
  return out;
}

}  // namespace vorn::sandbox::launcher
