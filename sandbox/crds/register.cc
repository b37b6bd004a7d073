/*
 * Fills a sandbox API server with custom resource types from two sources. The product's types are
 * parsed out of YAML manifests, while the ombrix ones come from constants compiled into the client
 * types. Both paths end in RegisterEverywhere, so management and member clusters alike get each
 * type.
 */
#include "sandbox/crds/register.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "absl/strings/str_cat.h"
#include "ombrix.io/api/crd/v1alpha1/types.h"
#include "ombrix.io/api/crd/v1alpha2/types.h"
#include "sandbox/kube/resource_type.h"
#include "sandbox/kube/seed.h"

#ifndef PORTUNE_SOURCE_DIR
// Has to be a string literal, because ProductManifestsDir joins it to the folder by literal
// concatenation. The default makes the path relative to the working directory.
#define PORTUNE_SOURCE_DIR "."
#endif

namespace vorn::sandbox::crds {

namespace {

namespace fs = std::filesystem;

template <class T>
void Register(kube::ApiServer& server) {
  server.RegisterEverywhere(kube::ResourceType::FromInfo(kubeclient::ResourceTraits<T>::kInfo));
}

}  // namespace

std::string ProductManifestsDir() { return PORTUNE_SOURCE_DIR "/deploy/crds"; }

// Registers as it reads: when a later document fails, the types of earlier ones stay registered.
absl::Status LoadProductResources(kube::ApiServer& server, const std::string& manifests_dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(manifests_dir, ec)) {
    if (e.is_regular_file() && e.path().extension() == ".yaml") files.push_back(e.path());
  }
  // A folder that can't be opened gives an end iterator, so the loop above runs zero times.
  // Testing ec first keeps that case apart from a readable folder without manifests.
  if (ec) return absl::NotFoundError(absl::StrCat("cannot read ", manifests_dir, ": ", ec.message()));
  if (files.empty()) return absl::NotFoundError(absl::StrCat("no manifests in ", manifests_dir));
  // Directory order is unspecified; sorting fixes the order of registration and which bad file is
  // reported first.
  std::sort(files.begin(), files.end());
  for (const fs::path& f : files) {
    std::ifstream in(f);
    std::stringstream text;
    text << in.rdbuf();
    auto docs = kube::YamlDocumentsToJson(text.str());
    if (!docs.ok()) return absl::InvalidArgumentError(absl::StrCat(f.string(), ": ", docs.status().message()));
    for (const auto& doc : *docs) {
      // An empty YAML document, such as one left by a stray separator, is skipped and not treated
      // as an error.
      if (doc.is_null()) continue;
      const auto types = kube::TypesOfCrd(doc);
      if (doc.value("kind", "") != "CustomResourceDefinition" || types.empty()) {
        return absl::InvalidArgumentError(absl::StrCat(f.string(), ": not a CustomResourceDefinition that serves a version"));
      }
      for (const auto& t : types) server.RegisterEverywhere(t);
    }
  }
  return absl::OkStatus();
}

void RegisterProductResources(kube::ApiServer& server) {
  if (auto st = LoadProductResources(server); !st.ok()) {
    std::cerr << "the product's resource definitions: " << st.message() << "\n";
    std::abort();
  }
}

void RegisterOmbrixResources(kube::ApiServer& server) {
  namespace v1 = ombrix::api::crd::v1alpha1;
  Register<v1::FoldersAuthz>(server);
  Register<v1::FolderTree>(server);
  Register<v1::OmbrixConfig>(server);
  Register<v1::OmbrixPredefinedRole>(server);
  Register<v1::OmbrixRoles>(server);
  Register<v1::GProductNavigator>(server);
  Register<v1::GProductProxy>(server);
  Register<v1::GProductResource>(server);
  Register<v1::GProductResourcePermissions>(server);
  Register<v1::GProductVersion>(server);
  Register<v1::MembersRoles>(server);
  Register<v1::NavigatorCategory>(server);
  Register<v1::Workspace>(server);
  // The second version of a kind registered above; each version is a type of its own.
  Register<ombrix::api::crd::v1alpha2::GProductResource>(server);
}

}  // namespace vorn::sandbox::crds
