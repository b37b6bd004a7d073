// The client set of the product's custom resources in the management
// cluster: one group client per group-version, each handing out a typed
// client per kind. Every kind is cluster-scoped.
#pragma once

#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "pkg/kubeclient/client/config.h"
#include "pkg/kubeclient/client/http_client.h"
#include "pkg/kubeclient/client/rest_client.h"
#include "pkg/kubeclient/client/typed_client.h"
#include "pkg/kubeclient/client/typed_group_client.h"
#include "pkg/kubeclient/machinery/scheme.h"
#include "staging/src/vorn.io/api/crds/batch/v1alpha1/types.h"
#include "staging/src/vorn.io/api/crds/core/v1alpha1/types.h"
#include "staging/src/vorn.io/api/crds/core/v1beta1/types.h"

namespace vorn::api::crds::clientset {

namespace kube = vorn::kubeclient;

// Runs the registrations of batch.vorn.io/v1alpha1, core.vorn.io/v1alpha1 and
// core.vorn.io/v1beta1, in this order; the first error ends it.
absl::Status AddToScheme(kube::Scheme& scheme);
// The process-wide registry: the unversioned kinds and the option kinds of
// "v1", then AddToScheme. Built on first use, read-only afterwards.
const kube::Scheme& Scheme();

class BatchV1alpha1Client
    : public kube::TypedGroupClient<batch::v1alpha1::BatchEdgeNode, batch::v1alpha1::SingleJoinConfig> {
 public:
  using TypedGroupClient::TypedGroupClient;
  static absl::StatusOr<BatchV1alpha1Client> NewForConfigAndClient(const kube::Config& config,
                                                                   std::shared_ptr<kube::HttpClient> http);
  kube::TypedClient<batch::v1alpha1::BatchEdgeNode> BatchEdgeNodes() const {
    return Typed<batch::v1alpha1::BatchEdgeNode>();
  }
  kube::TypedClient<batch::v1alpha1::SingleJoinConfig> SingleJoinConfigs() const {
    return Typed<batch::v1alpha1::SingleJoinConfig>();
  }
};

class CoreV1alpha1Client
    : public kube::TypedGroupClient<core::v1alpha1::EdgeUnitResourcePolicy, core::v1alpha1::EdgeUnit> {
 public:
  using TypedGroupClient::TypedGroupClient;
  static absl::StatusOr<CoreV1alpha1Client> NewForConfigAndClient(const kube::Config& config,
                                                                  std::shared_ptr<kube::HttpClient> http);
  // No UpdateStatus: the kind has no status.
  kube::TypedClient<core::v1alpha1::EdgeUnitResourcePolicy> EdgeUnitResourcePolicies() const {
    return Typed<core::v1alpha1::EdgeUnitResourcePolicy>();
  }
  kube::TypedClient<core::v1alpha1::EdgeUnit> EdgeUnits() const { return Typed<core::v1alpha1::EdgeUnit>(); }
};

class CoreV1beta1Client : public kube::TypedGroupClient<core::v1beta1::EdgeUnit> {
 public:
  using TypedGroupClient::TypedGroupClient;
  static absl::StatusOr<CoreV1beta1Client> NewForConfigAndClient(const kube::Config& config,
                                                                 std::shared_ptr<kube::HttpClient> http);
  kube::TypedClient<core::v1beta1::EdgeUnit> EdgeUnits() const { return Typed<core::v1beta1::EdgeUnit>(); }
};

class Interface {
 public:
  virtual ~Interface() = default;
  virtual const BatchV1alpha1Client& BatchV1alpha1() const = 0;
  virtual const CoreV1alpha1Client& CoreV1alpha1() const = 0;
  virtual const CoreV1beta1Client& CoreV1beta1() const = 0;

  // The typed client of any of the set's kinds, for code that is generic
  // over them; the kinds are cluster-scoped, so ns is not used.
  template <class T>
  kube::TypedClient<T> Typed(std::string ns = "") const {
    return kube::TypedClientIn<T>(std::move(ns), BatchV1alpha1(), CoreV1alpha1(), CoreV1beta1());
  }
};

// Built once by its user and only read afterwards.
class Clientset final : public Interface {
 public:
  // Copies the settings (the caller's are not changed), gives the copy the
  // default user agent when it has none, builds one HTTP client from it and
  // goes on as NewForConfigAndClient.
  static absl::StatusOr<std::shared_ptr<Clientset>> NewForConfig(const kube::Config& config);
  // With qps above 0 and no limiter, one token bucket shared by every group
  // client (burst must then be above 0); the first error of a group client is
  // returned unchanged.
  static absl::StatusOr<std::shared_ptr<Clientset>> NewForConfigAndClient(const kube::Config& config,
                                                                          std::shared_ptr<kube::HttpClient> http);

  const BatchV1alpha1Client& BatchV1alpha1() const override { return batch_v1alpha1_; }
  const CoreV1alpha1Client& CoreV1alpha1() const override { return core_v1alpha1_; }
  const CoreV1beta1Client& CoreV1beta1() const override { return core_v1beta1_; }

  Clientset(BatchV1alpha1Client b, CoreV1alpha1Client c1, CoreV1beta1Client c2)
      : batch_v1alpha1_(std::move(b)), core_v1alpha1_(std::move(c1)), core_v1beta1_(std::move(c2)) {}

 private:
  BatchV1alpha1Client batch_v1alpha1_;
  CoreV1alpha1Client core_v1alpha1_;
  CoreV1beta1Client core_v1beta1_;
};

}  // namespace vorn::api::crds::clientset
