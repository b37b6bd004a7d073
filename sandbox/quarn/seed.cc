/*
 * Fills a server's cluster, Helm and canned-answer stores from the YAML files of one directory.
 * Each file is first split into JSON documents; clusters, repos and releases then become protobuf
 * records, while charts and canned answers are read from the JSON directly. LoadSeed takes the
 * files in a fixed order and returns at the first error, naming the file concerned. What was
 * stored before that error stays in the server.
 */
#include "sandbox/quarn/seed.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <google/protobuf/util/json_util.h>

#include "absl/strings/str_cat.h"
#include "sandbox/kube/seed.h"

namespace vorn::sandbox::quarn {

namespace fs = std::filesystem;

namespace {

// The documents of a file; none when the file does not exist.
absl::StatusOr<std::vector<Json>> Documents(const fs::path& file) {
  std::error_code ec;
  // A missing file counts as one without documents, which is what makes the seed files optional.
  // The error_code overload keeps a file system error from throwing.
  if (!fs::exists(file, ec)) return std::vector<Json>{};
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  auto docs = kube::YamlDocumentsToJson(ss.str());
  if (!docs.ok()) return absl::InvalidArgumentError(absl::StrCat(file.string(), ": ", docs.status().message()));
  // An empty document, such as one left by a stray "---", parses as null and would otherwise be
  // refused as a malformed record.
  std::erase_if(*docs, [](const Json& d) { return d.is_null(); });
  return docs;
}

template <class T>
absl::Status Records(const fs::path& file, const std::function<void(T)>& put) {
  auto docs = Documents(file);
  if (!docs.ok()) return docs.status();
  for (const auto& d : *docs) {
    T record;
    // The parser's default options reject unknown fields, so a misspelled key fails the load
    // instead of being ignored.
    auto st = google::protobuf::util::JsonStringToMessage(d.dump(), &record);
    if (!st.ok()) return absl::InvalidArgumentError(absl::StrCat(file.string(), ": ", std::string(st.message())));
    put(std::move(record));
  }
  return absl::OkStatus();
}

// The CustomResourceDefinitions of the files a chart's "crds" names.
absl::StatusOr<std::vector<Json>> ChartDefinitions(const fs::path& root, const Json& chart) {
  // The caller must have checked that "chart" is a string; get would throw on another type.
  const std::string name = chart["chart"].get<std::string>();
  const Json files = chart.value("crds", Json::array());
  auto not_files = [&] { return absl::InvalidArgumentError(absl::StrCat("charts.yaml: ", name, ": crds must list files")); };
  if (!files.is_array()) return not_files();
  std::vector<Json> out;
  for (const auto& f : files) {
    if (!f.is_string()) return not_files();
    const fs::path file = root / f.get<std::string>();
    std::error_code ec;
    // Documents returns an empty list for a missing file, so a wrong path in "crds" would go
    // unnoticed without this test.
    if (!fs::exists(file, ec)) return absl::NotFoundError(absl::StrCat("charts.yaml: ", name, ": no file ", file.string()));
    auto docs = Documents(file);
    if (!docs.ok()) return docs.status();
    for (auto& d : *docs) {
      // Using Json() as the default lets value return whatever type is there. A numeric kind or
      // name then fails the comparison or is_string() instead of throwing, as a string default
      // would make it do.
      if (!d.is_object() || d.value("kind", Json()) != "CustomResourceDefinition" || !d.contains("metadata") ||
          !d["metadata"].is_object() || !d["metadata"].value("name", Json()).is_string()) {
        return absl::InvalidArgumentError(
            absl::StrCat(file.string(), ": every document needs to be a CustomResourceDefinition with a name"));
      }
      out.push_back(std::move(d));
    }
  }
  return out;
}

}  // namespace

absl::Status LoadSeed(Server& server, const std::string& dir) {
  fs::path root(dir);
  std::error_code ec;
  // The directory itself must exist, even though each file in it may be absent.
  if (!fs::is_directory(root, ec)) return absl::NotFoundError(absl::StrCat("seed directory ", dir, " does not exist"));
  if (auto st = Records<ClusterRecord>(root / "clusters.yaml", [&](ClusterRecord c) { server.Clusters().Put(std::move(c)); });
      !st.ok()) {
    return st;
  }
  if (auto st = Records<HelmRepo>(root / "helmrepos.yaml", [&](HelmRepo r) { server.Helm().PutRepo(std::move(r)); });
      !st.ok()) {
    return st;
  }
  if (auto st = Records<HelmRelease>(root / "helmreleases.yaml",
                                     [&](HelmRelease r) { server.Helm().PutRelease(std::move(r)); });
      !st.ok()) {
    return st;
  }
  auto charts = Documents(root / "charts.yaml");
  if (!charts.ok()) return charts.status();
  for (const auto& c : *charts) {
    if (!c.is_object() || !c.value("chart", Json()).is_string()) {
      return absl::InvalidArgumentError("charts.yaml: every document needs a chart name");
    }
    ChartWorkloads w{c["chart"].get<std::string>(), {}, {}};
    for (const auto& o : c.value("objects", Json::array())) w.objects.push_back(o);
    auto crds = ChartDefinitions(root, c);
    if (!crds.ok()) return crds.status();
    w.crds = std::move(*crds);
    server.Helm().AddChartWorkloads(std::move(w));
  }
  auto canned = Documents(root / "canned.yaml");
  if (!canned.ok()) return canned.status();
  for (const auto& doc : *canned) {
    if (!doc.is_object()) return absl::InvalidArgumentError("canned.yaml: expected a mapping of methods");
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      // Each answer is handed over as JSON text under its method key, and a refusal by Put ends
      // the load.
      if (auto st = server.Canned().Put(it.key(), it.value().dump()); !st.ok()) {
        return absl::InvalidArgumentError(absl::StrCat("canned.yaml: ", st.message()));
      }
    }
  }
  return absl::OkStatus();
}

}  // namespace vorn::sandbox::quarn
