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
  if (!fs::exists(file, ec)) return std::vector<Json>{};
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  auto docs = kube::YamlDocumentsToJson(ss.str());
  if (!docs.ok()) return absl::InvalidArgumentError(absl::StrCat(file.string(), ": ", docs.status().message()));
  std::erase_if(*docs, [](const Json& d) { return d.is_null(); });
  return docs;
}

template <class T>
absl::Status Records(const fs::path& file, const std::function<void(T)>& put) {
  auto docs = Documents(file);
  if (!docs.ok()) return docs.status();
  for (const auto& d : *docs) {
    T record;
    auto st = google::protobuf::util::JsonStringToMessage(d.dump(), &record);
    if (!st.ok()) return absl::InvalidArgumentError(absl::StrCat(file.string(), ": ", std::string(st.message())));
    put(std::move(record));
  }
  return absl::OkStatus();
}

}  // namespace

absl::Status LoadSeed(Server& server, const std::string& dir) {
  fs::path root(dir);
  std::error_code ec;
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
    ChartWorkloads w{c["chart"].get<std::string>(), {}};
    for (const auto& o : c.value("objects", Json::array())) w.objects.push_back(o);
    server.Helm().AddChartWorkloads(std::move(w));
  }
  auto canned = Documents(root / "canned.yaml");
  if (!canned.ok()) return canned.status();
  for (const auto& doc : *canned) {
    if (!doc.is_object()) return absl::InvalidArgumentError("canned.yaml: expected a mapping of methods");
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      if (auto st = server.Canned().Put(it.key(), it.value().dump()); !st.ok()) {
        return absl::InvalidArgumentError(absl::StrCat("canned.yaml: ", st.message()));
      }
    }
  }
  return absl::OkStatus();
}

}  // namespace vorn::sandbox::quarn
