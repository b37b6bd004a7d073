// The CloudShell service (unscoped version only): cloud shells opened, read
// and closed in the caller's name. The caller's bearer token travels to the
// container-management service as the one outgoing metadata entry, and is
// neither logged nor kept.
#pragma once

#include <memory>

#include "absl/status/status.h"
#include "pkg/domainobj/keys/metadata_readers.h"
#include "pkg/portune/biz/clusterresource/quarn_forward.h"
#include "pkg/portune/grpcserver/service_registry.h"
#include "quarn.io/api/cloudshell/v1alpha1/cloudshell.pb.h"
#include "quarn.io/api/v1alpha1/quarn_cloudshell.client.h"

namespace vorn::portune::biz::clusterresource {

namespace cloudshell = ::quarn::io::api::cloudshell::v1alpha1;
using CloudShellClient = ::quarn::io::api::v1alpha1::CloudShellClient;

class VornCloudShellService {
 public:
  explicit VornCloudShellService(std::shared_ptr<CloudShellClient> qrnCloudShellCli)
      : qrnCloudShellCli_(std::move(qrnCloudShellCli)) {}

  absl::Status CreateCloudShell(CallContext& ctx, const cloudshell::CreateCloudShellRequest& req,
                                cloudshell::CloudShell& resp) {
    return asCaller(ctx, &CloudShellClient::CreateCloudShell, req, resp);
  }
  absl::Status GetCloudShell(CallContext& ctx, const cloudshell::GetCloudShellRequest& req,
                             cloudshell::CloudShell& resp) {
    return asCaller(ctx, &CloudShellClient::GetCloudShell, req, resp);
  }
  absl::Status DeleteCloudShell(CallContext& ctx, const cloudshell::DeleteCloudShellRequest& req,
                                google::protobuf::Empty& resp) {
    if (absl::Status st = NeedName(req.name(), "cloudshell"); !st.ok()) return st;
    return asCaller(ctx, &CloudShellClient::DeleteCloudShell, req, resp);
  }

  static void Handle(grpcserver::ServiceBuilder service, std::shared_ptr<VornCloudShellService> impl) {
    service.Handle("CreateCloudShell", impl, &VornCloudShellService::CreateCloudShell)
        .Handle("GetCloudShell", impl, &VornCloudShellService::GetCloudShell)
        .Handle("DeleteCloudShell", impl, &VornCloudShellService::DeleteCloudShell);
  }

 private:
  // "authorization" is sent also when the call has none (empty).
  template <class Request, class Response>
  absl::Status asCaller(const CallContext& ctx,
                        grpc::Status (CloudShellClient::*method)(grpc::ClientContext*, const Request&, Response*),
                        const Request& req, Response& resp) {
    integration::quarn::OutgoingCall call(ctx);
    call.get()->AddMetadata("authorization", domainobj::keys::GetAuthorizationToken(ctx));
    return FromGrpc(((*qrnCloudShellCli_).*method)(call.get(), req, &resp));
  }

  std::shared_ptr<CloudShellClient> qrnCloudShellCli_;
};

}  // namespace vorn::portune::biz::clusterresource
