// The client set of the global-management resources (group ombrix.io) in
// the management cluster. FolderTree, FoldersAuthz and OmbrixRoles are
// namespaced: their accessors take the namespace, empty for all namespaces.
#pragma once

#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "ombrix.io/api/crd/v1alpha1/types.h"
#include "ombrix.io/api/crd/v1alpha2/types.h"
#include "pkg/kubeclient/client/config.h"
#include "pkg/kubeclient/client/http_client.h"
#include "pkg/kubeclient/client/rest_client.h"
#include "pkg/kubeclient/client/typed_client.h"
#include "pkg/kubeclient/machinery/scheme.h"

namespace ombrix::api::crd::clientset {

namespace kube = vorn::kubeclient;
namespace v1 = ombrix::api::crd::v1alpha1;
namespace v2 = ombrix::api::crd::v1alpha2;

// The registrations of v1alpha1, then of v1alpha2.
absl::Status AddToScheme(kube::Scheme& scheme);
// The process-wide registry: the option, status and watch-event kinds of
// "v1", then AddToScheme. Built on first use, read-only afterwards.
const kube::Scheme& Scheme();

class OmbrixV1alpha1Client {
 public:
  static absl::StatusOr<OmbrixV1alpha1Client> NewForConfigAndClient(const kube::Config& config,
                                                                    std::shared_ptr<kube::HttpClient> http);
  explicit OmbrixV1alpha1Client(std::shared_ptr<kube::RESTClient> rest) : rest_(std::move(rest)) {}

  kube::TypedClient<v1::FolderTree> FolderTrees(const std::string& ns) const { return kube::TypedClient<v1::FolderTree>(rest_, ns); }
  kube::TypedClient<v1::FoldersAuthz> FoldersAuthzes(const std::string& ns) const { return kube::TypedClient<v1::FoldersAuthz>(rest_, ns); }
  kube::TypedClient<v1::GProductNavigator> GProductNavigators() const { return kube::TypedClient<v1::GProductNavigator>(rest_); }
  kube::TypedClient<v1::GProductProxy> GProductProxies() const { return kube::TypedClient<v1::GProductProxy>(rest_); }
  kube::TypedClient<v1::GProductResourcePermissions> GProductResourcePermissionses() const { return kube::TypedClient<v1::GProductResourcePermissions>(rest_); }
  kube::TypedClient<v1::GProductResource> GProductResources() const { return kube::TypedClient<v1::GProductResource>(rest_); }
  kube::TypedClient<v1::GProductVersion> GProductVersions() const { return kube::TypedClient<v1::GProductVersion>(rest_); }
  kube::TypedClient<v1::OmbrixConfig> OmbrixConfigs() const { return kube::TypedClient<v1::OmbrixConfig>(rest_); }
  kube::TypedClient<v1::OmbrixPredefinedRole> OmbrixPredefinedRoles() const { return kube::TypedClient<v1::OmbrixPredefinedRole>(rest_); }
  kube::TypedClient<v1::OmbrixRoles> OmbrixRoleses(const std::string& ns) const { return kube::TypedClient<v1::OmbrixRoles>(rest_, ns); }
  kube::TypedClient<v1::MembersRoles> MembersRoleses() const { return kube::TypedClient<v1::MembersRoles>(rest_); }
  kube::TypedClient<v1::NavigatorCategory> NavigatorCategories() const { return kube::TypedClient<v1::NavigatorCategory>(rest_); }
  const std::shared_ptr<kube::RESTClient>& RESTClient() const { return rest_; }
  kube::TypedClient<v1::Workspace> Workspaces() const { return kube::TypedClient<v1::Workspace>(rest_); }

 private:
  std::shared_ptr<kube::RESTClient> rest_;
};

class OmbrixV1alpha2Client {
 public:
  static absl::StatusOr<OmbrixV1alpha2Client> NewForConfigAndClient(const kube::Config& config,
                                                                    std::shared_ptr<kube::HttpClient> http);
  explicit OmbrixV1alpha2Client(std::shared_ptr<kube::RESTClient> rest) : rest_(std::move(rest)) {}

  kube::TypedClient<v2::GProductResource> GProductResources() const { return kube::TypedClient<v2::GProductResource>(rest_); }
  const std::shared_ptr<kube::RESTClient>& RESTClient() const { return rest_; }

 private:
  std::shared_ptr<kube::RESTClient> rest_;
};

class Interface {
 public:
  virtual ~Interface() = default;
  virtual const OmbrixV1alpha1Client& OmbrixV1alpha1() const = 0;
  virtual const OmbrixV1alpha2Client& OmbrixV1alpha2() const = 0;
};

// Made once by its user and only read afterwards.
class Clientset final : public Interface {
 public:
  // Copies the settings, gives the copy the default user agent when it has
  // none, makes the HTTP client and goes on as NewForConfigAndClient.
  static absl::StatusOr<std::shared_ptr<Clientset>> NewForConfig(const kube::Config& config);
  // A limiter in the settings is used as it is; otherwise with qps above 0 one
  // token bucket is shared by both group clients (burst must then be above 0).
  static absl::StatusOr<std::shared_ptr<Clientset>> NewForConfigAndClient(const kube::Config& config,
                                                                          std::shared_ptr<kube::HttpClient> http);
  Clientset(OmbrixV1alpha1Client v1alpha1, OmbrixV1alpha2Client v1alpha2)
      : v1alpha1_(std::move(v1alpha1)), v1alpha2_(std::move(v1alpha2)) {}

  const OmbrixV1alpha1Client& OmbrixV1alpha1() const override { return v1alpha1_; }
  const OmbrixV1alpha2Client& OmbrixV1alpha2() const override { return v1alpha2_; }

 private:
  OmbrixV1alpha1Client v1alpha1_;
  OmbrixV1alpha2Client v1alpha2_;
};

}  // namespace ombrix::api::crd::clientset
