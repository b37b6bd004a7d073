/*
 * Fills clusters with objects read from a directory of YAML and JSON files. LoadSeedDirectory
 * gives the top directory to the management cluster and then each directory under "clusters" to
 * the member of that name. For each, LoadFiles gathers the objects of all files before it stores
 * any, since definitions have to go first, and SeedObject creates them one by one. YAML is turned
 * into JSON values early, so both formats share the later steps. The first error ends the load,
 * and objects created before it are not removed.
 */
#include "sandbox/kube/seed.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "yaml-cpp/yaml.h"

namespace vorn::sandbox::kube {
namespace fs = std::filesystem;
using kubeclient::Json;

namespace {

Json ScalarToJson(const YAML::Node& n) {
  const std::string& s = n.Scalar();
  // yaml-cpp tags quoted scalars "!", so "123" or "true" in quotes stays a string and skips the
  // guesses below.
  if (n.Tag() == "!" || n.Tag() == "tag:yaml.org,2002:str") return s;
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return nullptr;
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  int64_t i;
  // An integer too large for int64, such as 9223372036854775808, fails here and is read as a
  // double below.
  if (absl::SimpleAtoi(s, &i) && s.find_first_not_of("+-0123456789") == std::string::npos) return i;
  double d;
  // The character checks keep out words SimpleAtod would accept, such as "inf" and "nan". A date
  // like 2024-01-02 passes them but does not parse as a number, so it stays a string.
  if (s.find_first_of("0123456789") != std::string::npos && s.find_first_not_of("+-.0123456789eE") == std::string::npos &&
      absl::SimpleAtod(s, &d)) {
    return d;
  }
  return s;
}

Json NodeToJson(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      return nullptr;
    case YAML::NodeType::Scalar:
      return ScalarToJson(n);
    case YAML::NodeType::Sequence: {
      Json a = Json::array();
      for (const auto& e : n) a.push_back(NodeToJson(e));
      return a;
    }
    case YAML::NodeType::Map: {
      Json o = Json::object();
      // Keys become strings, so 8080 turns into "8080". A list or map as key makes as() throw,
      // which YamlDocumentsToJson turns into an error status.
      for (const auto& kv : n) o[kv.first.as<std::string>()] = NodeToJson(kv.second);
      return o;
    }
  }
  return nullptr;
}

absl::StatusOr<std::vector<Json>> ReadObjects(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return absl::NotFoundError(absl::StrCat("open ", file.string(), ": cannot read"));
  std::stringstream ss;
  ss << in.rdbuf();
  std::vector<Json> docs;
  if (file.extension() == ".json") {
    auto j = kubeclient::ParseJson(ss.str());
    if (!j.ok()) return j.status();
    docs.push_back(std::move(*j));
  } else {
    auto y = YamlDocumentsToJson(ss.str());
    if (!y.ok()) return y.status();
    docs = std::move(*y);
  }
  std::vector<Json> out;
  for (auto& d : docs) {
    // An empty YAML document, as between two "---" lines, arrives as null and holds nothing to
    // store.
    if (d.is_null()) continue;
    // Only the plain "List" kind is opened, and one level deep; any other kind is passed on whole.
    if (d.is_object() && d.value("kind", "") == "List") {
      for (auto& item : d.value("items", Json::array())) out.push_back(item);
    } else {
      out.push_back(std::move(d));
    }
  }
  return out;
}

bool IsCrd(const Json& o) { return o.is_object() && o.value("kind", "") == "CustomResourceDefinition"; }

absl::Status LoadFiles(ApiServer& server, Cluster& cluster, const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    auto ext = e.path().extension();
    if (e.is_regular_file() && (ext == ".yaml" || ext == ".yml" || ext == ".json")) files.push_back(e.path());
  }
  // directory_iterator promises no order; sorting makes objects load in the same order on each
  // run.
  std::sort(files.begin(), files.end());
  std::vector<std::pair<fs::path, Json>> objects;
  for (const auto& f : files) {
    auto objs = ReadObjects(f);
    if (!objs.ok()) return absl::InvalidArgumentError(absl::StrCat(f.string(), ": ", objs.status().message()));
    for (auto& o : *objs) objects.emplace_back(f, std::move(o));
  }
  // Stable, so file order holds within each group: a Widget in a.yaml and its definition in b.yaml
  // load as b, then a, with other objects still in name order.
  std::stable_partition(objects.begin(), objects.end(), [](const auto& p) { return IsCrd(p.second); });
  for (const auto& [f, o] : objects) {
    if (auto st = SeedObject(cluster, o); !st.ok()) return absl::InvalidArgumentError(absl::StrCat(f.string(), ": ", st.message()));
  }
  return absl::OkStatus();
}

}  // namespace

absl::StatusOr<std::vector<Json>> YamlDocumentsToJson(const std::string& text) {
  // yaml-cpp reports errors by throwing, also while nodes are converted, so both steps sit inside
  // the try.
  try {
    std::vector<Json> out;
    for (const auto& doc : YAML::LoadAll(text)) out.push_back(NodeToJson(doc));
    return out;
  } catch (const YAML::Exception& e) {
    return absl::InvalidArgumentError(e.what());
  }
}

absl::Status SeedObject(Cluster& cluster, const Json& obj) {
  if (!obj.is_object()) return absl::InvalidArgumentError("a seed object must be a mapping");
  std::string api_version = obj.value("apiVersion", "");
  std::string kind = obj.value("kind", "");
  auto type = cluster.FindKind(api_version, kind);
  if (!type) return absl::NotFoundError(absl::StrCat("no resource is registered for ", api_version, " ", kind));
  std::string ns;
  if (type->namespaced) {
    ns = obj.contains("metadata") ? obj["metadata"].value("namespace", "") : "";
    if (ns.empty()) ns = "default";
  }
  Result r = cluster.Create(*type, ns, obj);
  if (r.code != 201) return absl::InvalidArgumentError(r.body.value("message", "create failed"));
  if (type->has_status && obj.contains("status")) {
    // Starts from Create's answer and not from obj, so that the status update carries the metadata
    // the cluster returned; only the status comes from the seed.
    Json with_status = r.body;
    with_status["status"] = obj["status"];
    Result s = cluster.Update(*type, ns, r.body["metadata"].value("name", ""), with_status, /*status=*/true);
    if (s.code != 200) return absl::InvalidArgumentError(s.body.value("message", "status update failed"));
  }
  return absl::OkStatus();
}

absl::Status LoadSeedDirectory(ApiServer& server, const std::string& dir) {
  fs::path root(dir);
  std::error_code ec;
  // With an error_code a path that cannot be examined gives false instead of throwing.
  if (!fs::is_directory(root, ec)) return absl::NotFoundError(absl::StrCat("seed directory ", dir, " does not exist"));
  if (auto st = LoadFiles(server, server.Management(), root); !st.ok()) return st;
  fs::path clusters = root / "clusters";
  // The "clusters" directory is optional. LoadFiles above does not descend into it, as it takes
  // regular files only.
  if (fs::is_directory(clusters, ec)) {
    std::vector<fs::path> dirs;
    for (const auto& e : fs::directory_iterator(clusters)) {
      if (e.is_directory()) dirs.push_back(e.path());
    }
    std::sort(dirs.begin(), dirs.end());
    for (const auto& d : dirs) {
      if (auto st = LoadFiles(server, server.MemberCluster(d.filename().string()), d); !st.ok()) return st;
    }
  }
  return absl::OkStatus();
}

}  // namespace vorn::sandbox::kube
