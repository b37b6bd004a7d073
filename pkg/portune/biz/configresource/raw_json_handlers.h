// Config maps and secrets read and written as raw JSON, for the
// internal-resource service's kinds "configmaps" and "secrets". The text is
// handed on untouched; a failure keeps the container-management service's
// code behind "<verb> <kind> failed: <its error>".
#pragma once

#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "pkg/portune/biz/clusterresource/quarn_forward.h"
#include "pkg/portune/biz/configresource/config_kinds.h"
#include "pkg/utils/grpc/status_text.h"
#include "quarn.io/api/apps/v1alpha1/request.pb.h"

namespace vorn::portune::biz::configresource {

using clusterresource::CallContext;
using WorkloadJSON = ::quarn::io::api::apps::v1alpha1::WorkloadJSON;

// Kind supplies the request types, the client's method pointers and the word used in errors. A
// Kind lacking one of them fails to compile only where the method that needs it is used.
template <class Kind>
class RawJSONHandler {
 public:
  explicit RawJSONHandler(std::shared_ptr<CoreClient> qrnCoreCli) : qrnCoreCli_(std::move(qrnCoreCli)) {}

  // No name is passed, so the new object's name can only come from inside the text.
  absl::StatusOr<WorkloadJSON> CreateByJSON(const CallContext& ctx, const std::string& cluster,
                                            const std::string& namespace_name, const std::string& data) const {
    typename Kind::CreateRequest q;
    q.set_cluster(cluster);
    q.set_namespace_(namespace_name);
    q.set_data(data);
    return call(ctx, "create", Kind::kCreate, q);
  }

  absl::StatusOr<WorkloadJSON> UpdateByJSON(const CallContext& ctx, const std::string& cluster,
                                            const std::string& namespace_name, const std::string& name,
                                            const std::string& data) const {
    typename Kind::UpdateRequest q;
    q.set_cluster(cluster);
    q.set_namespace_(namespace_name);
    q.set_name(name);
    q.set_data(data);
    return call(ctx, "update", Kind::kUpdate, q);
  }

  absl::StatusOr<WorkloadJSON> GetJSON(const CallContext& ctx, const std::string& cluster,
                                       const std::string& namespace_name, const std::string& name) const {
    typename Kind::GetJSONRequest q;
    q.set_cluster(cluster);
    q.set_namespace_(namespace_name);
    q.set_name(name);
    return call(ctx, "get", Kind::kGetJSON, q);
  }

 private:
  // Response is deduced from the method pointer alone, while Request is deduced from both the
  // pointer and q, which must agree. So each public method only has to pair its request with the
  // matching Kind constant.
  template <class Request, class Response>
  absl::StatusOr<WorkloadJSON> call(const CallContext& ctx, const char* verb,
                                    grpc::Status (CoreClient::*method)(grpc::ClientContext*, const Request&, Response*),
                                    const Request& q) const {
    Response resp;
    if (absl::Status st = clusterresource::Forward(ctx, *qrnCoreCli_, method, q, resp); !st.ok()) {
      // A new status is built, so the code survives but payloads attached to the old one do not.
      // With verb "get" and word "secret" the text begins "get secret failed: ".
      return absl::Status(st.code(), absl::StrCat(verb, " ", Kind::kWord, " failed: ", utils::grpc::StatusText(st)));
    }
    // Response types differ between calls, so the text is copied into the one type callers share;
    // its other fields stay at their defaults.
    WorkloadJSON out;
    out.set_data(resp.data());
    return out;
  }

  std::shared_ptr<CoreClient> qrnCoreCli_;
};

using ConfigMapJSONHandler = RawJSONHandler<ConfigMapKind>;
using SecretJSONHandler = RawJSONHandler<SecretKind>;

}  // namespace vorn::portune::biz::configresource
