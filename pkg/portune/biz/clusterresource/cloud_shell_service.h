// The CloudShell service (unscoped version only): cloud shells opened, read
// and closed in the caller's name. The caller's bearer token travels to the
// container-management service as the one outgoing metadata entry, and is
// neither logged nor kept. A shell is opened in the cluster and namespace
// its request names, which the caller must reach; one read or closed by
// name is first read, and answered or closed only when the caller reaches
// the cluster and namespace it stands in.
#pragma once

#include <memory>

#include "absl/status/status.h"
#include "pkg/domainobj/keys/metadata_readers.h"
#include "pkg/portune/biz/clusterresource/quarn_forward.h"
#include "pkg/portune/biz/clusterresource/request_reach.h"
#include "pkg/portune/grpcserver/service_registry.h"
#include "quarn.io/api/cloudshell/v1alpha1/cloudshell.pb.h"
#include "quarn.io/api/v1alpha1/quarn_cloudshell.client.h"

namespace vorn::portune::biz::clusterresource {

namespace cloudshell = ::quarn::io::api::cloudshell::v1alpha1;
using CloudShellClient = ::quarn::io::api::v1alpha1::CloudShellClient;

class VornCloudShellService {
 public:
  VornCloudShellService(std::shared_ptr<CloudShellClient> cloud_shell_client, std::shared_ptr<WorkspaceSDK> wscli)
      : cloud_shell_client_(std::move(cloud_shell_client)), wscli_(std::move(wscli)) {}

  // The request's cluster and namespace, and those its shell object names.
  absl::Status CreateCloudShell(CallContext& ctx, const cloudshell::CreateCloudShellRequest& req,
                                cloudshell::CloudShell& resp) {
    const auto& meta = req.data().metadata();
    if (absl::Status st = CheckNamed(ctx, *wscli_, 0, req.cluster(), {req.namespace_()}, Operation::kWriteNamespaced);
        !st.ok()) {
      return st;
    }
    if (!meta.cluster().empty() || !meta.namespace_().empty()) {
      const std::string& cluster = meta.cluster().empty() ? req.cluster() : meta.cluster();
      const std::string& ns = meta.namespace_().empty() ? req.namespace_() : meta.namespace_();
      if (absl::Status st = CheckNamed(ctx, *wscli_, 0, cluster, {ns}, Operation::kWriteNamespaced); !st.ok()) {
        return st;
      }
    }
    return AsCaller(ctx, &CloudShellClient::CreateCloudShell, req, resp);
  }

  absl::Status GetCloudShell(CallContext& ctx, const cloudshell::GetCloudShellRequest& req,
                             cloudshell::CloudShell& resp) {
    cloudshell::CloudShell shell;
    if (absl::Status st = AsCaller(ctx, &CloudShellClient::GetCloudShell, req, shell); !st.ok()) return st;
    if (absl::Status st = CheckStored(ctx, shell, Operation::kReadNamespaced); !st.ok()) return st;
    resp = std::move(shell);
    return absl::OkStatus();
  }

  absl::Status DeleteCloudShell(CallContext& ctx, const cloudshell::DeleteCloudShellRequest& req,
                                google::protobuf::Empty& resp) {
    if (absl::Status st = NeedName(req.name(), "cloudshell"); !st.ok()) return st;
    if (!req.cluster().empty()) {
      if (absl::Status st = CheckNamed(ctx, *wscli_, 0, req.cluster(), {}, Operation::kWriteNamespaced); !st.ok()) {
        return st;
      }
    }
    cloudshell::GetCloudShellRequest get;
    get.set_name(req.name());
    cloudshell::CloudShell shell;
    if (absl::Status st = AsCaller(ctx, &CloudShellClient::GetCloudShell, get, shell); !st.ok()) return st;
    if (absl::Status st = CheckStored(ctx, shell, Operation::kWriteNamespaced); !st.ok()) return st;
    return AsCaller(ctx, &CloudShellClient::DeleteCloudShell, req, resp);
  }

  static void Handle(grpcserver::ServiceBuilder service, std::shared_ptr<VornCloudShellService> impl) {
    service.Handle("CreateCloudShell", impl, &VornCloudShellService::CreateCloudShell)
        .Handle("GetCloudShell", impl, &VornCloudShellService::GetCloudShell)
        .Handle("DeleteCloudShell", impl, &VornCloudShellService::DeleteCloudShell);
  }

 private:
  absl::Status CheckStored(const CallContext& ctx, const cloudshell::CloudShell& shell, Operation op) {
    return CheckNamed(ctx, *wscli_, 0, shell.metadata().cluster(), {shell.metadata().namespace_()}, op);
  }

  // "authorization" is sent also when the call has none (empty).
  template <class Request, class Response>
  absl::Status AsCaller(const CallContext& ctx,
                        absl::Status (CloudShellClient::*method)(grpc::ClientContext*, const Request&, Response*),
                        const Request& req, Response& resp) {
    integration::quarn::OutgoingCall call(ctx);
    call.get()->AddMetadata("authorization", domainobj::keys::GetAuthorizationToken(ctx));
    return ((*cloud_shell_client_).*method)(call.get(), req, &resp);
  }

  std::shared_ptr<CloudShellClient> cloud_shell_client_;
  std::shared_ptr<WorkspaceSDK> wscli_;
};

}  // namespace vorn::portune::biz::clusterresource
