// The CloudShell service (unscoped version only): cloud shells opened, read
// and closed in the caller's name. The caller's bearer token travels to the
// container-management service as the one outgoing metadata entry, and is
// neither logged nor kept. A shell is opened in the cluster and namespace
// its request names, which the caller must reach (the cluster whole where
// it names no namespace), and the place its object names is asked besides,
// never in its place; one read or closed by
// name is first read, and answered or closed only when the caller reaches
// the cluster and namespace it stands in, as the call's operation. A shell
// that names no cluster is in one nobody holds: only an administrator or a
// platform role opens, reads or closes it.
#pragma once

#include <memory>
#include <tuple>

#include "absl/status/status.h"
#include "pkg/domainobj/access/call_reach.h"
#include "pkg/domainobj/keys/metadata_readers.h"
#include "pkg/portune/biz/clusterresource/cluster_calls.h"
#include "pkg/ports/rpc_list.h"
#include "quarn.io/api/cloudshell/v1alpha1/cloudshell.pb.h"
#include "quarn.io/api/v1alpha1/quarn_cloudshell.client.h"

namespace vorn::portune::biz::clusterresource {

namespace cloudshell = ::quarn::io::api::cloudshell::v1alpha1;
using CloudShellClient = ::quarn::io::api::v1alpha1::CloudShellClient;

class VornCloudShellService {
 public:
  VornCloudShellService(std::shared_ptr<CloudShellClient> cloud_shell_client, std::shared_ptr<WorkspaceSDK> wscli)
      : cloud_shell_client_(std::move(cloud_shell_client)), wscli_(std::move(wscli)) {}

  // The shell is made where the request's own cluster and namespace say:
  // the authorization step has asked them (across the cluster where the
  // request names no namespace), and beside them the place the shell
  // object names. A request naming no cluster is for a cluster nobody's
  // workspace holds, whatever its object names.
  absl::Status CreateCloudShell(CallContext& ctx, const cloudshell::CreateCloudShellRequest& req,
                                cloudshell::CloudShell& resp) {
    if (req.cluster().empty()) {
      if (absl::Status st = domainobj::access::CheckCallReachInCluster(ctx, *wscli_, "", req.namespace_()); !st.ok()) {
        return st;
      }
    }
    return AsCaller(ctx, &CloudShellClient::CreateCloudShell, req, resp);
  }

  absl::Status GetCloudShell(CallContext& ctx, const cloudshell::GetCloudShellRequest& req,
                             cloudshell::CloudShell& resp) {
    cloudshell::CloudShell shell;
    if (absl::Status st = AsCaller(ctx, &CloudShellClient::GetCloudShell, req, shell); !st.ok()) return st;
    if (absl::Status st = CheckStored(ctx, shell); !st.ok()) return st;
    resp = std::move(shell);
    return absl::OkStatus();
  }

  // A cluster named in the query the authorization step has asked before the
  // shell is read.
  absl::Status DeleteCloudShell(CallContext& ctx, const cloudshell::DeleteCloudShellRequest& req,
                                google::protobuf::Empty& resp) {
    if (absl::Status st = NeedName(req.name(), "cloudshell"); !st.ok()) return st;
    cloudshell::GetCloudShellRequest get;
    get.set_name(req.name());
    cloudshell::CloudShell shell;
    if (absl::Status st = AsCaller(ctx, &CloudShellClient::GetCloudShell, get, shell); !st.ok()) return st;
    if (absl::Status st = CheckStored(ctx, shell); !st.ok()) return st;
    return AsCaller(ctx, &CloudShellClient::DeleteCloudShell, req, resp);
  }

  static auto Rpcs() {
    return std::tuple{ports::Rpc{"CreateCloudShell", &VornCloudShellService::CreateCloudShell},
                      ports::Rpc{"GetCloudShell", &VornCloudShellService::GetCloudShell},
                      ports::Rpc{"DeleteCloudShell", &VornCloudShellService::DeleteCloudShell}};
  }

 private:
  // The cluster and namespace the stored shell stands in.
  absl::Status CheckStored(const CallContext& ctx, const cloudshell::CloudShell& shell) {
    return domainobj::access::CheckCallReachInCluster(ctx, *wscli_, shell.metadata().cluster(),
                                                      shell.metadata().namespace_());
  }

  // "authorization" is sent also when the call has none (empty).
  template <class Request, class Response>
  absl::Status AsCaller(const CallContext& ctx,
                        absl::Status (CloudShellClient::*method)(utils::grpc::ClientCall*, const Request&, Response*),
                        const Request& req, Response& resp) {
    integration::quarn::OutgoingCall call(ctx);
    call.get()->AddMetadata("authorization", domainobj::keys::GetAuthorizationToken(ctx));
    return ((*cloud_shell_client_).*method)(call.get(), req, &resp);
  }

  std::shared_ptr<CloudShellClient> cloud_shell_client_;
  std::shared_ptr<WorkspaceSDK> wscli_;
};

}  // namespace vorn::portune::biz::clusterresource
