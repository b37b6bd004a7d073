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
#include "pkg/kubeclient/client/typed_group_client.h"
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

class OmbrixV1alpha1Client
    : public kube::TypedGroupClient<v1::FolderTree, v1::FoldersAuthz, v1::GProductNavigator, v1::GProductProxy,
                                    v1::GProductResourcePermissions, v1::GProductResource, v1::GProductVersion,
                                    v1::OmbrixConfig, v1::OmbrixPredefinedRole, v1::OmbrixRoles, v1::MembersRoles,
                                    v1::NavigatorCategory, v1::Workspace> {
 public:
  using TypedGroupClient::TypedGroupClient;
  static absl::StatusOr<OmbrixV1alpha1Client> NewForConfigAndClient(const kube::Config& config,
                                                                    std::shared_ptr<kube::HttpClient> http);

  kube::TypedClient<v1::FolderTree> FolderTrees(const std::string& ns) const { return Typed<v1::FolderTree>(ns); }
  kube::TypedClient<v1::FoldersAuthz> FoldersAuthzes(const std::string& ns) const {
    return Typed<v1::FoldersAuthz>(ns);
  }
  kube::TypedClient<v1::GProductNavigator> GProductNavigators() const { return Typed<v1::GProductNavigator>(); }
  kube::TypedClient<v1::GProductProxy> GProductProxies() const { return Typed<v1::GProductProxy>(); }
  kube::TypedClient<v1::GProductResourcePermissions> GProductResourcePermissionses() const {
    return Typed<v1::GProductResourcePermissions>();
  }
  kube::TypedClient<v1::GProductResource> GProductResources() const { return Typed<v1::GProductResource>(); }
  kube::TypedClient<v1::GProductVersion> GProductVersions() const { return Typed<v1::GProductVersion>(); }
  kube::TypedClient<v1::OmbrixConfig> OmbrixConfigs() const { return Typed<v1::OmbrixConfig>(); }
  kube::TypedClient<v1::OmbrixPredefinedRole> OmbrixPredefinedRoles() const {
    return Typed<v1::OmbrixPredefinedRole>();
  }
  kube::TypedClient<v1::OmbrixRoles> OmbrixRoleses(const std::string& ns) const { return Typed<v1::OmbrixRoles>(ns); }
  kube::TypedClient<v1::MembersRoles> MembersRoleses() const { return Typed<v1::MembersRoles>(); }
  kube::TypedClient<v1::NavigatorCategory> NavigatorCategories() const { return Typed<v1::NavigatorCategory>(); }
  kube::TypedClient<v1::Workspace> Workspaces() const { return Typed<v1::Workspace>(); }
};

class OmbrixV1alpha2Client : public kube::TypedGroupClient<v2::GProductResource> {
 public:
  using TypedGroupClient::TypedGroupClient;
  static absl::StatusOr<OmbrixV1alpha2Client> NewForConfigAndClient(const kube::Config& config,
                                                                    std::shared_ptr<kube::HttpClient> http);

  kube::TypedClient<v2::GProductResource> GProductResources() const { return Typed<v2::GProductResource>(); }
};

class Interface {
 public:
  virtual ~Interface() = default;
  virtual const OmbrixV1alpha1Client& OmbrixV1alpha1() const = 0;
  virtual const OmbrixV1alpha2Client& OmbrixV1alpha2() const = 0;

  // The typed client of any of the set's kinds, for code that is generic
  // over them; ns is used by the namespaced kinds only.
  template <class T>
  kube::TypedClient<T> Typed(std::string ns = "") const {
    return kube::TypedClientIn<T>(std::move(ns), OmbrixV1alpha1(), OmbrixV1alpha2());
  }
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
