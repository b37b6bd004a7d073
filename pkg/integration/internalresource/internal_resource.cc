/*
 * Sends each raw JSON request as one remote call and hands the JSON answer back. SelectHandler
 * picks the handler by kind: Secrets and ConfigMaps share one template over the Core service, and
 * the rest go through Workload to the Apps service. The template's handlers differ in their
 * message types and in a table of stub methods, which CoreCall runs and whose answers it repacks
 * as WorkloadJSON. Apps calls already answer in that type, so nothing is repacked there.
 */
#include "pkg/integration/internalresource/internal_resource.h"

#include "absl/strings/str_cat.h"
#include "pkg/integration/quarn/call.h"
#include "pkg/integration/quarn/call_error.h"
#include "quarn.io/api/core/v1alpha1/configmap.pb.h"
#include "quarn.io/api/core/v1alpha1/secret.pb.h"
#include "quarn.io/api/v1alpha1/quarn_apps.client.h"
#include "quarn.io/api/v1alpha1/quarn_core.client.h"

namespace vorn::integration::internalresource {
namespace {

namespace core = ::quarn::io::api::core::v1alpha1;
namespace apps = ::quarn::io::api::apps::v1alpha1;
using domainobj::keys::CallContext;
using CoreStub = ::quarn::io::api::v1alpha1::CoreClient;
using AppsStub = ::quarn::io::api::v1alpha1::AppsClient;

// Puts the operation before the cause: "get configmap" gives "get configmap failed: ..." while the
// status code stays that of the call.
absl::Status Failed(const absl::Status& st, const char* what) {
  return quarn::CallError(st, absl::StrCat(what, " failed"));
}

// Resp appears only inside the body and cannot be deduced, so callers name Req and Resp and leave
// Call to the compiler. Resp must have a data() field, the one part of the answer that is kept.
template <class Req, class Resp, class Call>
absl::StatusOr<WorkloadJSON> CoreCall(const CallContext& ctx, const Req& req, Call call, const char* what) {
  Resp resp;
  // Must live until the call returns, since the stub is given a pointer into it.
  quarn::OutgoingCall out(ctx);
  absl::Status st = call(out.get(), req, &resp);
  if (!st.ok()) return Failed(st, what);
  WorkloadJSON answer;
  answer.set_data(resp.data());
  return answer;
}

// ConfigMaps and Secrets have the same three calls under their own names.
template <class CreateReq, class CreateResp, class UpdateReq, class UpdateResp, class GetReq, class GetResp>
class CoreObject final : public Interface {
 public:
  // What sets one kind apart from the other: three stub methods and the words for their error
  // messages. The texts are held as bare pointers, so they must outlive the handler, as string
  // literals do.
  struct Calls {
    absl::Status (CoreStub::*create)(utils::grpc::ClientCall*, const CreateReq&, CreateResp*);
    absl::Status (CoreStub::*update)(utils::grpc::ClientCall*, const UpdateReq&, UpdateResp*);
    absl::Status (CoreStub::*get)(utils::grpc::ClientCall*, const GetReq&, GetResp*);
    const char* create_text;
    const char* update_text;
    const char* get_text;
  };
  CoreObject(std::shared_ptr<CoreStub> cli, Calls calls) : core_client_(std::move(cli)), calls_(calls) {}

  absl::StatusOr<WorkloadJSON> CreateWorkloadByJSON(const CallContext& ctx, const WorkloadByJSON& r) override {
    // A create request has no name field here; the object's name travels only inside the JSON
    // data. r.kind is not sent either, as the stub method already settles the kind.
    CreateReq req;
    req.set_cluster(r.cluster);
    req.set_namespace_(r.namespace_name);
    req.set_data(r.data);
    return CoreCall<CreateReq, CreateResp>(ctx, req, Bind(calls_.create), calls_.create_text);
  }
  absl::StatusOr<WorkloadJSON> GetWorkloadJSON(const CallContext& ctx, const WorkloadByJSON& r) override {
    GetReq req;
    req.set_cluster(r.cluster);
    req.set_namespace_(r.namespace_name);
    req.set_name(r.name);
    return CoreCall<GetReq, GetResp>(ctx, req, Bind(calls_.get), calls_.get_text);
  }
  absl::StatusOr<WorkloadJSON> UpdateWorkloadByJSON(const CallContext& ctx, const WorkloadByJSON& r) override {
    UpdateReq req;
    req.set_cluster(r.cluster);
    req.set_namespace_(r.namespace_name);
    req.set_name(r.name);
    req.set_data(r.data);
    return CoreCall<UpdateReq, UpdateResp>(ctx, req, Bind(calls_.update), calls_.update_text);
  }

 private:
  // Makes a stub method into something CoreCall can call like a function. The lambda is generic,
  // so the one helper serves create, update and get although their message types differ.
  template <class Method>
  auto Bind(Method m) {
    // Holds a bare pointer to the handler, which is enough because CoreCall uses the lambda before
    // it returns; it must not be stored for later.
    return [this, m](utils::grpc::ClientCall* c, const auto& req, auto* resp) {
      // shared_ptr has no ->* operator, so the stub is dereferenced first and the method applied
      // with .* instead.
      return ((*core_client_).*m)(c, req, resp);
    };
  }

  std::shared_ptr<CoreStub> core_client_;
  Calls calls_;
};

using Configmap = CoreObject<core::CreateConfigMapRequest, core::CreateConfigMapResponse, core::UpdateConfigMapRequest,
                             core::UpdateConfigMapResponse, core::GetConfigMapJSONRequest, core::GetConfigMapJSONResponse>;
using Secret = CoreObject<core::CreateSecretRequest, core::CreateSecretResponse, core::UpdateSecretRequest,
                          core::UpdateSecretResponse, core::GetSecretJSONRequest, core::GetSecretJSONResponse>;

// On failure the response is dropped, whatever the call may have filled in; on success it is moved
// through without a copy.
absl::StatusOr<WorkloadJSON> AppsAnswer(const absl::Status& st, WorkloadJSON resp) {
  // The container-management product's answer and error, unchanged.
  if (!st.ok()) return st;
  return resp;
}

class Workload final : public Interface {
 public:
  explicit Workload(std::shared_ptr<AppsStub> cli) : apps_client_(std::move(cli)) {}

  absl::StatusOr<WorkloadJSON> CreateWorkloadByJSON(const CallContext& ctx, const WorkloadByJSON& r) override {
    apps::CreateWorkloadByJSONRequest req;
    req.set_cluster(r.cluster);
    req.set_namespace_(r.namespace_name);
    // The cast does no range check, so a number without a named kind still goes out as it is: 42
    // is sent as 42 and the service decides.
    req.set_kind(static_cast<apps::WorkloadKind>(r.kind));
    req.set_data(r.data);
    WorkloadJSON resp;
    quarn::OutgoingCall out(ctx);
    absl::Status st = apps_client_->CreateWorkloadByJSON(out.get(), req, &resp);
    return AppsAnswer(st, std::move(resp));
  }
  absl::StatusOr<WorkloadJSON> GetWorkloadJSON(const CallContext& ctx, const WorkloadByJSON& r) override {
    apps::GetWorkloadJSONRequest req;
    req.set_cluster(r.cluster);
    req.set_namespace_(r.namespace_name);
    req.set_kind(static_cast<apps::WorkloadKind>(r.kind));
    req.set_name(r.name);
    // Only this handler's get passes the flag on; the Core get requests are built without it.
    req.set_stable(r.stable);
    WorkloadJSON resp;
    quarn::OutgoingCall out(ctx);
    absl::Status st = apps_client_->GetWorkloadJSON(out.get(), req, &resp);
    return AppsAnswer(st, std::move(resp));
  }
  absl::StatusOr<WorkloadJSON> UpdateWorkloadByJSON(const CallContext& ctx, const WorkloadByJSON& r) override {
    apps::UpdateWorkloadByJSONRequest req;
    req.set_cluster(r.cluster);
    req.set_namespace_(r.namespace_name);
    req.set_kind(static_cast<apps::WorkloadKind>(r.kind));
    req.set_name(r.name);
    req.set_data(r.data);
    WorkloadJSON resp;
    quarn::OutgoingCall out(ctx);
    absl::Status st = apps_client_->UpdateWorkloadByJSON(out.get(), req, &resp);
    return AppsAnswer(st, std::move(resp));
  }

 private:
  std::shared_ptr<AppsStub> apps_client_;
};

}  // namespace

// 7 gives the Secret handler, 8 the ConfigMap one, and any other number, such as 0, 42 or -1, the
// workload one. Workload sends the kind found in the request and not the one given here, so
// callers must pass the same number in both places. The handler shares ownership of its stub and
// can outlive the client argument.
std::unique_ptr<Interface> SelectHandler(int32_t kind, const quarn::Client& client) {
  switch (kind) {
    case kKindSecrets:
      return std::make_unique<Secret>(client.core_client,
                                      Secret::Calls{&CoreStub::CreateSecret, &CoreStub::UpdateSecret,
                                                    &CoreStub::GetSecretJSON, "create secret", "update secret",
                                                    "get secret"});
    case kKindConfigmaps:
      return std::make_unique<Configmap>(client.core_client,
                                         Configmap::Calls{&CoreStub::CreateConfigMap, &CoreStub::UpdateConfigMap,
                                                          &CoreStub::GetConfigMapJSON, "create configmap",
                                                          "update configmap", "get configmap"});
    default:
      return std::make_unique<Workload>(client.apps_client);
  }
}

}  // namespace vorn::integration::internalresource
