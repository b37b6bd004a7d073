/*
 * Registers the batch-node services and the single-join service with the gRPC registry. Each entry
 * point works in the same order: it refreshes the product version, gathers the service's
 * dependencies, and only then registers the service and attaches its handlers. When the
 * dependencies come back empty the call ends before the registry is touched, so a service that is
 * left out has no half-made entry there. The two batch-node versions share one template and differ
 * only in their message types.
 */
#include "cmd/portune/app/serve_batchnode.h"

#include <string>

#include "glog/logging.h"
#include "pkg/portune/biz/batchnode/service_deps.h"
#include "pkg/portune/grpcserver/handle_rpcs.h"
#include "pkg/portune/service/batch/v1alpha1/batchnode/batchnode_service.h"
#include "pkg/portune/service/batch/v1alpha2/batchnode/batchnode_service.h"

namespace vorn::cmd::portune {
namespace {

namespace biz = vorn::portune::biz;
namespace batch1 = vorn::portune::service::batch::v1alpha1;
namespace batch2 = vorn::portune::service::batch::v1alpha2;

// Holds the version aliases in place at compile time: v1alpha1 messages carry no workspace scope
// and v1alpha2 messages do, so swapping the two would stop the build.
static_assert(!batch1::BatchNodeMessages::kWorkspaceScoped && batch2::BatchNodeMessages::kWorkspaceScoped);

// Each of these services reads the product version as it is built; a failed
// read is logged and the version stays as it stands. Never fails the service.
void ReadVornVersion(const integration::platform::Integrations& platform) {
  // Without management clients the conditional yields an error status in place of a fetch, so a
  // null `kube` is not dereferenced and the case is logged like a failed read.
  absl::Status read = platform.kube ? platform.vorn_version->FetchFromGProduct(platform.kube->rest_config)
                                    : absl::FailedPreconditionError("no management cluster client configuration");
  if (!read.ok()) LOG(ERROR) << "fetch vorn version failed: " << read.message();
}

template <class Messages>
void ServeBatchNodes(vorn::portune::grpcserver::ServiceRegistry& registry, std::string_view service,
                     const integration::platform::Integrations& platform,
                     std::shared_ptr<integration::userresources::VisibleWorkspaceResources> workspaces) {
  // Comes before the dependency check, so the version is refreshed even when the service is then
  // left out.
  ReadVornVersion(platform);
  auto deps = biz::batchnode::BatchServiceDepsOf(std::string(service), platform, std::move(workspaces));
  // Must stay ahead of RegisterService: leaving here keeps the name out of the registry.
  if (!deps) return;
  vorn::portune::grpcserver::HandleRpcs(registry.RegisterService(service),
                                      std::make_shared<biz::batchnode::BatchNodeService<Messages>>(std::move(*deps)));
}

}  // namespace

void ServeBatchNodesV1alpha1(vorn::portune::grpcserver::ServiceRegistry& registry, std::string_view service,
                             const integration::platform::Integrations& platform,
                             std::shared_ptr<integration::userresources::VisibleWorkspaceResources> workspaces) {
  ServeBatchNodes<batch1::BatchNodeMessages>(registry, service, platform, std::move(workspaces));
}

void ServeBatchNodesV1alpha2(vorn::portune::grpcserver::ServiceRegistry& registry, std::string_view service,
                             const integration::platform::Integrations& platform,
                             std::shared_ptr<integration::userresources::VisibleWorkspaceResources> workspaces) {
  ServeBatchNodes<batch2::BatchNodeMessages>(registry, service, platform, std::move(workspaces));
}

// Not built on the template above, since its service class takes no message types, but it keeps
// the same order of steps and takes the same dependencies.
void ServeSingleJoinConfigs(vorn::portune::grpcserver::ServiceRegistry& registry, std::string_view service,
                            const integration::platform::Integrations& platform,
                            std::shared_ptr<integration::userresources::VisibleWorkspaceResources> workspaces) {
  ReadVornVersion(platform);
  auto deps = biz::batchnode::BatchServiceDepsOf(std::string(service), platform, std::move(workspaces));
  if (!deps) return;
  vorn::portune::grpcserver::HandleRpcs(
      registry.RegisterService(service), std::make_shared<batch1::SingleJoinConfigService>(std::move(*deps)));
}

}  // namespace vorn::cmd::portune
