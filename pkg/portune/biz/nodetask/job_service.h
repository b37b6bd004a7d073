// The node-task RPCs (create, get, list, delete and the batch delete), once
// for both kinds of job and both API versions. `K` names a kind in one
// version (see the service folders): its messages, its resource, the words
// its texts use and its two conversions. The edge unit's cluster is asked of
// the caller's grants in the call's workspace and as its operation: jobs are
// cluster-scoped, so reads need the cluster held, creates and deletes held
// whole or shared.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "common/v1alpha1/batchresource.pb.h"
#include "google/protobuf/empty.pb.h"
#include "pkg/domainobj/access/call_reach.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/integration/kube/edge_unit_informer.h"
#include "pkg/integration/quarn/call_error.h"
#include "pkg/integration/quarn/custom_resource_calls.h"
#include "pkg/integration/userresources/workspace_resources.h"
#include "pkg/ports/rpc_list.h"
#include "pkg/portune/biz/batchtask/batch_delete.h"
#include "pkg/portune/biz/nodetask/job_resources.h"
#include "pkg/portune/biz/nodetask/unit_cluster.h"
#include "pkg/utils/slices/paging.h"

namespace vorn::portune::biz::nodetask {

namespace common = ::vorn::io::api::common::v1alpha1;
namespace apiext = integration::quarn::apiext;
using ApiextensionsClient = ::quarn::io::api::v1alpha1::ApiextensionsClient;
using domainobj::keys::CallContext;

template <class K>
class NodeTaskService {
 public:
  using Empty = google::protobuf::Empty;

  NodeTaskService(std::shared_ptr<ApiextensionsClient> cli,
                  std::shared_ptr<const integration::kube::EdgeUnitInformer> edgeunits,
                  std::shared_ptr<integration::userresources::VisibleWorkspaceResources> wscli)
      : calls_(std::move(cli), {std::string(kNodeTaskGroup), std::string(kNodeTaskVersion), std::string(K::kResource)}),
        edgeunits_(std::move(edgeunits)),
        wscli_(std::move(wscli)) {}

  absl::Status Create(CallContext& ctx, const typename K::CreateRequest& req, typename K::Job& resp) {
    auto cluster = CheckedCluster(ctx, req.edgeunit());
    if (!cluster.ok()) return cluster.status();
    typename K::Job job;
    if (req.has_metadata()) *job.mutable_metadata() = req.metadata();
    if (req.has_spec()) *job.mutable_spec() = req.spec();
    apiext::CreateClusterCustomResourceResponse answer;
    absl::Status st = calls_.CreateClusterScoped(ctx, *cluster, K::ToCRJSON(&job), answer);
    if (!st.ok()) {
      return QuarnFailure(absl::StrCat("failed to create edgeunit ", req.edgeunit(), " ", std::string(K::kOne), " ",
                                       req.metadata().name()),
                          st);
    }
    return Answer(answer.data(), resp);
  }

  absl::Status Get(CallContext& ctx, const typename K::NameRequest& req, typename K::Job& resp) {
    if (auto st = NeedName(req.name()); !st.ok()) return st;
    auto cluster = CheckedCluster(ctx, req.edgeunit());
    if (!cluster.ok()) return cluster.status();
    apiext::GetClusterCustomResourceJSONResponse answer;
    absl::Status st = calls_.GetClusterScoped(ctx, *cluster, req.name(), answer);
    if (!st.ok()) {
      return QuarnFailure(
          absl::StrCat("failed to get edgeunit ", req.edgeunit(), " ", std::string(K::kOne), " ", req.name()), st);
    }
    return Answer(answer.data(), resp);
  }

  // Filters the page quarn answered by the search text; the paging stays
  // quarn's.
  absl::Status List(CallContext& ctx, const typename K::ListRequest& req, typename K::ListResponse& resp) {
    auto cluster = CheckedCluster(ctx, req.edgeunit());
    if (!cluster.ok()) return cluster.status();
    const std::string failed = absl::StrCat("failed to list edgeunit ", req.edgeunit(), " ", std::string(K::kMany));
    apiext::ListClusterCustomResourcesResponse answer;
    absl::Status st = calls_.ListCluster(ctx, *cluster, {req.page(), req.page_size(), "", true}, answer);
    if (!st.ok()) return QuarnFailure(failed, st);
    for (const auto& item : answer.items()) {
      auto job = K::ToView(item.data());
      if (!job.ok()) return absl::InternalError(absl::StrCat(failed, ", err: ", job.status().message()));
      if (!absl::StrContains(job->metadata().name(), req.search())) continue;
      *resp.add_items() = std::move(*job);
    }
    *resp.mutable_pagination() = utils::slices::NewRespPaginationWithQuarn<common::Pagination>(
        answer.has_pagination() ? &answer.pagination() : nullptr);
    return absl::OkStatus();
  }

  absl::Status Delete(CallContext& ctx, const typename K::NameRequest& req, Empty&) {
    return DeleteNamed(ctx, req, nullptr);
  }

  // The workspace-scoped version finds the unit and checks the caller once
  // for every item; the other one lets each item find and check it.
  absl::Status BatchDelete(CallContext& ctx, const common::BatchResourceRequest& req,
                           common::BatchResourceResponse& resp) {
    std::optional<std::string> checked_cluster;
    if constexpr (K::kWorkspaceScoped) {
      auto cluster = UnitCluster(*edgeunits_, req.edgeunit());
      if (!cluster.ok()) return cluster.status();
      if (auto st = domainobj::access::CheckCallReach(ctx, *wscli_, *cluster); !st.ok()) return st;
      checked_cluster = std::move(*cluster);
    }
    return batchtask::BatchDelete(
        ctx, req,
        {.resource = std::string(K::kResource),
         .api_group = std::string(kNodeTaskGroup),
         .api_version = std::string(kNodeTaskVersion),
         .refused = "failed to execute the " + std::string(K::kBatchWord) + " batchdelete, err: "},
        [this, &req, &checked_cluster](const CallContext& batch_ctx, const common::DataSpec& item) {
          typename K::NameRequest one;
          one.set_edgeunit(req.edgeunit());
          one.set_name(item.id());
          CallContext item_ctx = batch_ctx;
          return DeleteNamed(item_ctx, one, checked_cluster ? &*checked_cluster : nullptr);
        },
        resp);
  }

  // The batch delete where the kind has one.
  static auto Rpcs() {
    using S = NodeTaskService;
    auto rpcs = std::tuple{ports::Rpc{"Create", &S::Create}, ports::Rpc{"Get", &S::Get},
                           ports::Rpc{"List", &S::List}, ports::Rpc{"Delete", &S::Delete}};
    if constexpr (K::kBatchDelete) {
      return std::tuple_cat(rpcs, std::tuple{ports::Rpc{"BatchDelete", &S::BatchDelete}});
    } else {
      return rpcs;
    }
  }

 private:
  // `checked_cluster`: the unit's cluster, the caller's reach of it already
  // checked for the whole batch; null: found and checked here.
  absl::Status DeleteNamed(CallContext& ctx, const typename K::NameRequest& req, const std::string* checked_cluster) {
    if (auto st = NeedName(req.name()); !st.ok()) return st;
    std::string cluster;
    if (checked_cluster != nullptr) {
      cluster = *checked_cluster;
    } else {
      auto found = UnitCluster(*edgeunits_, req.edgeunit());
      if (!found.ok()) return found.status();
      cluster = std::move(*found);
      if (auto st = domainobj::access::CheckCallReach(ctx, *wscli_, cluster); !st.ok()) return st;
    }
    absl::Status st = calls_.DeleteClusterScoped(ctx, cluster, req.name());
    if (!st.ok()) {
      return QuarnFailure(
          absl::StrCat("failed to delete edgeunit ", req.edgeunit(), " ", std::string(K::kOne), " ", req.name()), st);
    }
    return absl::OkStatus();
  }
  // The unit's cluster, once the caller was found to reach it as the call's
  // operation.
  absl::StatusOr<std::string> CheckedCluster(const CallContext& ctx, const std::string& edgeunit) const {
    auto cluster = UnitCluster(*edgeunits_, edgeunit);
    if (!cluster.ok()) return cluster.status();
    if (auto st = domainobj::access::CheckCallReach(ctx, *wscli_, *cluster); !st.ok()) return st;
    return cluster;
  }

  // quarn's code with "<action>, err: rpc error: code = … desc = …".
  static absl::Status QuarnFailure(const std::string& action, const absl::Status& st) {
    return integration::quarn::CallError(st, absl::StrCat(action, ", err"));
  }

  static absl::Status NeedName(const std::string& name) {
    if (name.empty()) return absl::InvalidArgumentError("name is required");
    return absl::OkStatus();
  }

  static absl::Status Answer(const std::string& data, typename K::Job& resp) {
    auto job = K::ToView(data);
    if (!job.ok()) return job.status();
    resp = std::move(*job);
    return absl::OkStatus();
  }

  integration::quarn::CustomResourceCalls calls_;
  std::shared_ptr<const integration::kube::EdgeUnitInformer> edgeunits_;
  std::shared_ptr<integration::userresources::VisibleWorkspaceResources> wscli_;
};


}  // namespace vorn::portune::biz::nodetask
