// The image service: browsing the image registries the container-management
// service knows. Each call is handed on field by field and its answer and
// error come back unchanged; the four list calls carry the caller's
// authorization along, and nothing else of the call's metadata.
// `Messages` names the request types of one API version. The authorization
// step asks the cluster and namespace a call names; a call that names no
// cluster is asked here (registries are read per cluster or per namespace,
// never written here).
#pragma once

#include <memory>
#include <tuple>

#include "absl/status/status.h"
#include "pkg/domainobj/access/call_reach.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/domainobj/keys/metadata_readers.h"
#include "pkg/integration/userresources/workspace_resources.h"
#include "pkg/portune/biz/device/quarn_answers.h"
#include "pkg/ports/rpc_list.h"
#include "quarn.io/api/corvale/v1alpha1/image.pb.h"
#include "quarn.io/api/v1alpha1/quarn_image.client.h"

namespace vorn::portune::biz::image {

namespace corvale = ::quarn::io::api::corvale::v1alpha1;
using domainobj::keys::CallContext;
using ImageClient = ::quarn::io::api::v1alpha1::ImageClient;

template <class Messages>
class ImageService {
 public:
  ImageService(std::shared_ptr<ImageClient> image_client,
               std::shared_ptr<integration::userresources::VisibleWorkspaceResources> wscli)
      : image_client_(std::move(image_client)), wscli_(std::move(wscli)) {}

  absl::Status DetectCorvale(CallContext& ctx, const typename Messages::DetectCorvaleRequest& req,
                             corvale::DetectCorvaleResponse& resp) {
    // Naming no cluster, the call still needs the caller's grants to load.
    if (absl::Status st = domainobj::access::CheckCallReach(ctx, *wscli_, ""); !st.ok()) return st;
    integration::quarn::OutgoingCall call(ctx);
    return image_client_->DetectCorvale(call.get(), corvale::DetectCorvaleRequest(), &resp);
  }

  absl::Status ListRegistries(CallContext& ctx, const typename Messages::ListRegistriesRequest& req,
                              corvale::ListRegistriesResponse& resp) {
    corvale::ListRegistriesRequest q;
    q.set_cluster(req.cluster());
    q.set_namespace_(req.namespace_());
    q.set_global(req.global());
    q.set_page(req.page());
    q.set_page_size(req.page_size());
    q.set_public_(req.public_());
    q.set_fuzzy_name(req.fuzzy_name());
    auto call = authorized(ctx);
    return image_client_->ListRegistries(call->get(), q, &resp);
  }

  absl::Status ListProjects(CallContext& ctx, const typename Messages::ListProjectsRequest& req,
                            corvale::ListProjectsResponse& resp) {
    corvale::ListProjectsRequest q;
    q.set_cluster(req.cluster());
    q.set_namespace_(req.namespace_());
    q.set_registry(req.registry());
    q.set_public_(req.public_());
    q.set_page(req.page());
    q.set_page_size(req.page_size());
    q.set_fuzzy_name(req.fuzzy_name());
    auto call = authorized(ctx);
    return image_client_->ListProjects(call->get(), q, &resp);
  }

  absl::Status ListRepositories(CallContext& ctx, const typename Messages::ListRepositoriesRequest& req,
                                corvale::ListRepositoriesResponse& resp) {
    corvale::ListRepositoriesRequest q;
    q.set_cluster(req.cluster());
    q.set_namespace_(req.namespace_());
    q.set_registry(req.registry());
    q.set_project(req.project());
    q.set_fuzzy_name(req.fuzzy_name());
    q.set_page(req.page());
    q.set_page_size(req.page_size());
    q.set_public_(req.public_());
    q.set_show_artifacts(req.show_artifacts());
    auto call = authorized(ctx);
    return image_client_->ListRepositories(call->get(), q, &resp);
  }

  absl::Status ListArtifacts(CallContext& ctx, const typename Messages::ListArtifactsRequest& req,
                             corvale::ListArtifactsResponse& resp) {
    corvale::ListArtifactsRequest q;
    q.set_cluster(req.cluster());
    q.set_namespace_(req.namespace_());
    q.set_registry(req.registry());
    q.set_project(req.project());
    q.set_repository(req.repository());
    q.set_page(req.page());
    q.set_page_size(req.page_size());
    q.set_public_(req.public_());
    q.set_fuzzy_tag_name(req.fuzzy_tag_name());
    auto call = authorized(ctx);
    return image_client_->ListArtifacts(call->get(), q, &resp);
  }

  // All five RPCs on the version's service.
  static auto Rpcs() {
    return std::tuple{ports::Rpc{"DetectCorvale", &ImageService::DetectCorvale},
                      ports::Rpc{"ListRegistries", &ImageService::ListRegistries},
                      ports::Rpc{"ListProjects", &ImageService::ListProjects},
                      ports::Rpc{"ListRepositories", &ImageService::ListRepositories},
                      ports::Rpc{"ListArtifacts", &ImageService::ListArtifacts}};
  }

 private:
  // Exactly one outgoing entry, "authorization", also when the call has none.
  static std::unique_ptr<integration::quarn::OutgoingCall> authorized(const CallContext& ctx) {
    auto call = std::make_unique<integration::quarn::OutgoingCall>(ctx);
    call->get()->AddMetadata("authorization", domainobj::keys::GetAuthorizationToken(ctx));
    return call;
  }

  std::shared_ptr<ImageClient> image_client_;
  std::shared_ptr<integration::userresources::VisibleWorkspaceResources> wscli_;
};

}  // namespace vorn::portune::biz::image
