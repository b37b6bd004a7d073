// The nine EdgeUnits RPCs, once for both API versions. `M` names the
// version's messages (see the service folders). The authorization step asks
// the cluster a create or a list names; a call that names a unit asks here
// for the unit's cluster once it is read, in the call's workspace and as
// the call's operation (reads need the cluster held at all, writes held
// whole or shared).
#pragma once

#include <map>
#include <memory>
#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "glog/logging.h"
#include "google/protobuf/empty.pb.h"
#include "pkg/domainobj/config/portune_config.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/integration/kube/edge_unit_informer.h"
#include "pkg/integration/kube/meta_conversions.h"
#include "pkg/integration/platform/integrations.h"
#include "pkg/integration/quarn/addons.h"
#include "pkg/domainobj/access/call_reach.h"
#include "pkg/integration/userresources/workspace_resources.h"
#include "pkg/ports/rpc_list.h"
#include "pkg/portune/biz/edgeunit/call_contexts.h"
#include "pkg/portune/biz/edgeunit/conversion.h"
#include "pkg/portune/biz/edgeunit/edgeunit.h"
#include "pkg/portune/biz/edgeunit/master_node.h"
#include "pkg/portune/biz/edgeunit/service_steps.h"
#include "pkg/portune/biz/edgeunit/unit_answers.h"
#include "pkg/portune/biz/edgeunit/unit_listing.h"
#include "pkg/utils/protojson/codec.h"
#include "quarn.io/api/v1alpha1/quarn_addon.client.h"
#include "staging/src/vorn.io/api/crds/clientset/clientset.h"

namespace vorn::portune::biz::edgeunit {

using QuarnAddon = ::quarn::io::api::v1alpha1::AddonClient;

// What one service instance works with; shared by all its calls, never
// changed after start.
struct EdgeUnitServiceDeps {
  std::shared_ptr<integration::userresources::VisibleWorkspaceResources> wscli;
  std::shared_ptr<const ::vorn::api::crds::clientset::Interface> crdcli;
  std::shared_ptr<const integration::kube::EdgeUnitInformer> edgeunit_informer;
  std::shared_ptr<QuarnCore> corecli;
  std::shared_ptr<QuarnAddon> addoncli;
  domainobj::config::EdgeUnit cfg;
};

// The deps out of what start-up opened: a new EdgeUnitInformer over the
// process's informer factory, the access engine's source over the workspace
// SDK. Nullopt, with an error logged, when a part is missing.
std::optional<EdgeUnitServiceDeps> EdgeUnitServiceDepsOf(const domainobj::config::EdgeUnit& cfg,
                                                         const integration::platform::Integrations& platform);

template <class M>
class EdgeUnitService {
 public:
  using CallContext = domainobj::keys::CallContext;
  using Empty = google::protobuf::Empty;

  explicit EdgeUnitService(EdgeUnitServiceDeps deps) : d_(std::move(deps)) {}

  absl::Status CreateEdgeUnit(CallContext& ctx, const typename M::EdgeUnitCreateRequest& req,
                              typename M::EdgeUnit& resp) {
    OverrideAuditInfo(ctx, req.metadata().name(), req.spec().clusterref(), "Create");

    auto spec = req.spec();
    using ManageType = std::remove_cvref_t<decltype(spec.managetype())>;
    if (spec.cloudcoreprotocol().cloudcorehost().empty() &&
        spec.managetype() != internal::EnumValue<ManageType>(std::string(cr::kManageTypeExternal))) {
      auto ip = FirstMasterNodeIP(ctx, *d_.corecli, spec.clusterref());
      if (!ip.ok()) return absl::InternalError(absl::StrCat("failed to get cloudcore nodeport ip, err: ", ip.status().message()));
      spec.mutable_cloudcoreprotocol()->set_cloudcorehost(*ip);
    }
    EdgeUnit unit;
    unit.metadata = integration::kube::ToKubeMetadata(req.has_metadata() ? &req.metadata() : nullptr);
    unit.spec = ConvEdgeUnitSpecToCR(&spec);
    auto created = Create(KubeContextOf(ctx), *d_.crdcli, unit);
    if (!created.ok()) return created.status();
    return Answer(*created, resp);
  }

  absl::Status GetEdgeUnit(CallContext& ctx, const typename M::EdgeUnitNameRequest& req, typename M::EdgeUnit& resp) {
    auto unit = GetChecked(ctx, req.name());
    if (!unit.ok()) return unit.status();
    const CachedAnswer& answer = answers_->Get(*unit);
    if (DoorForm door = DoorFormOf(ctx, resp); door.kept && answer.*door.form) {
      door.kept->whole = *(answer.*door.form);
      // The answer lives as long as its unit is held.
      door.kept->keep = std::move(*unit);
      return absl::OkStatus();
    }
    resp.CopyFrom(answer.message);
    return absl::OkStatus();
  }

  absl::Status ListEdgeUnit(CallContext& ctx, const typename M::EdgeUnitListRequest& req,
                            typename M::EdgeUnitListResponse& resp) {
    if (auto st = CheckPageSize(req.page(), req.page_size()); !st.ok()) return st;
    auto grants = domainobj::access::CallGrants(ctx, *d_.wscli);
    if (!grants.ok()) return grants.status();
    EdgeUnitListOptions opts{
        .search = req.search(),
        .cluster = req.cluster(),
        .visible_clusters = domainobj::access::VisibleClusters(**grants, domainobj::access::CallWorkspace(ctx))};
    int64_t total = 0;
    if (!opts.visible_clusters || !opts.visible_clusters->empty()) {
      auto listing = listing_->Current(*d_.edgeunit_informer);
      if (!listing.ok()) return ListFailed(listing.status());
      total = AnswerList(ctx, *listing, opts, ListOptionsForPage(req.page(), req.page_size()), resp);
    }
    *resp.mutable_pagination() = ListPagination(req.page(), req.page_size(), total);
    return absl::OkStatus();
  }

  absl::Status UpdateEdgeUnit(CallContext& ctx, const typename M::EdgeUnitUpdateRequest& req,
                              typename M::EdgeUnit& resp) {
    const std::string& name = req.metadata().name();
    OverrideAuditInfo(ctx, name, req.spec().clusterref(), "Update");
    // The step leaves a call naming a unit to the service: the cluster the
    // unit moves to, then the one it is in.
    if (auto st = domainobj::access::CheckCallReach(ctx, *d_.wscli, req.spec().clusterref()); !st.ok()) return st;
    auto stored = GetChecked(ctx, name);
    if (!stored.ok()) return stored.status();
    EdgeUnit unit;
    unit.metadata = integration::kube::ToKubeMetadata(req.has_metadata() ? &req.metadata() : nullptr);
    unit.spec = ConvEdgeUnitSpecToCR(req.has_spec() ? &req.spec() : nullptr);
    if (auto& repo = unit.spec.customize_repository; repo && repo->password == kPasswordMask) {
      const auto& kept = (*stored)->spec.customize_repository;
      repo->password = kept ? kept->password : "";
    }
    auto updated = Update(KubeContextOf(ctx), *d_.crdcli, unit);
    if (!updated.ok()) return updated.status();
    return Answer(*updated, resp);
  }

  absl::Status DeleteEdgeUnit(CallContext& ctx, const typename M::EdgeUnitNameRequest& req, Empty&) {
    auto unit = Get(*d_.edgeunit_informer, req.name());
    if (!unit.ok()) return unit.status();
    OverrideAuditInfo(ctx, req.name(), (*unit)->spec.cluster_ref, "Delete");
    if (auto st = domainobj::access::CheckCallReach(ctx, *d_.wscli, (*unit)->spec.cluster_ref); !st.ok()) return st;
    return Delete(KubeContextOf(ctx), *d_.crdcli, req.name());
  }

  absl::Status GetAddons(CallContext& ctx, const typename M::GetAddonsRequest& req,
                         typename M::GetAddonsResponse& resp) {
    auto unit = GetChecked(ctx, req.name());
    if (!unit.ok()) return unit.status();
    auto addons = integration::quarn::GetEdgeUnitAddons(ctx, *d_.addoncli, (*unit)->spec.cluster_ref);
    if (!addons.ok()) {
      return absl::InternalError(absl::StrCat("failed to get edgeunit ", req.name(), " addons, err: ", addons.status().message()));
    }
    VLOG(3) << "edgeunit " << req.name() << " addons: " << AddonsText(*addons);
    for (const auto& [name, info] : *addons) {
      auto& to = (*resp.mutable_addons())[name];
      to.set_exists(info.exists);
      to.set_version(info.version);
    }
    return absl::OkStatus();
  }

  absl::Status GetComponentsRepository(CallContext& ctx, const typename M::EdgeUnitNameRequest& req,
                                       typename M::EdgeUnitComponentsRepositoryResponse& resp) {
    auto unit = GetChecked(ctx, req.name());
    if (!unit.ok()) return unit.status();
    ComponentsRepository repo = ComponentsRepositoryOf(**unit, d_.cfg);
    resp.set_kubeedge(std::move(repo.kubeedge));
    resp.set_vorn(std::move(repo.vorn));
    return absl::OkStatus();
  }

  absl::Status ListCloudCoreHostIPs(CallContext& ctx, const typename M::CloudCoreHostIPsListRequest& req,
                                    typename M::CloudCoreHostIPsListResponse& resp) {
    auto unit = GetChecked(ctx, req.name());
    if (!unit.ok()) return unit.status();
    for (std::string& ip : CloudCoreHostIPs(**unit)) resp.add_host_ips(std::move(ip));
    return absl::OkStatus();
  }

  absl::Status ListEdgeUnitResourcePolicies(CallContext& ctx, const Empty&,
                                            typename M::ResourcePolicyListResponse& resp) {
    auto items = ListResourcePolicyItems(KubeContextOf(ctx), *d_.crdcli);
    if (!items.ok()) return items.status();
    for (ResourcePolicyItem& item : *items) {
      auto& to = *resp.add_items();
      to.set_name(std::move(item.name));
      to.set_version(std::move(item.version));
      to.set_desczh(std::move(item.desc_zh));
      to.set_descen(std::move(item.desc_en));
    }
    return absl::OkStatus();
  }

  static auto Rpcs() {
    using S = EdgeUnitService;
    // Informer cache and workspace-SDK snapshots, loaded before serving: a
    // miss is NotFound, no fetch. Lists stay on the workers: their cost
    // grows with the units, and the few I/O threads would bound how many a
    // busy server answers.
    return std::tuple{ports::Rpc{"CreateEdgeUnit", &S::CreateEdgeUnit},
                      ports::Rpc{"GetEdgeUnit", &S::GetEdgeUnit, ports::kAnswersFromCaches},
                      ports::Rpc{"ListEdgeUnit", &S::ListEdgeUnit},
                      ports::Rpc{"UpdateEdgeUnit", &S::UpdateEdgeUnit},
                      ports::Rpc{"DeleteEdgeUnit", &S::DeleteEdgeUnit},
                      ports::Rpc{"GetAddons", &S::GetAddons},
                      ports::Rpc{"GetComponentsRepository", &S::GetComponentsRepository, ports::kAnswersFromCaches},
                      ports::Rpc{"ListCloudCoreHostIPs", &S::ListCloudCoreHostIPs, ports::kAnswersFromCaches},
                      ports::Rpc{"ListEdgeUnitResourcePolicies", &S::ListEdgeUnitResourcePolicies}};
  }

 private:
  // The cached unit of that name, once the caller was found to reach its
  // cluster as the call's operation.
  absl::StatusOr<std::shared_ptr<const EdgeUnit>> GetChecked(const CallContext& ctx, const std::string& name) const {
    auto unit = Get(*d_.edgeunit_informer, name);
    if (!unit.ok()) return unit.status();
    if (auto st = domainobj::access::CheckCallReach(ctx, *d_.wscli, (*unit)->spec.cluster_ref); !st.ok()) return st;
    return unit;
  }

  // Written straight into the answer: the cached unit is the one copy made.
  static absl::Status Answer(const EdgeUnit& unit, typename M::EdgeUnit& resp) {
    resp.Clear();
    FillEdgeUnitProto(unit, &resp);
    if (resp.spec().customizerepository().password().empty()) return absl::OkStatus();
    resp.mutable_spec()->mutable_customizerepository()->set_password(std::string(kPasswordMask));
    return absl::OkStatus();
  }

  template <class Addons>
  static std::string AddonsText(const Addons& addons) {
    std::string out = "map[";
    for (const auto& [name, info] : addons) {
      if (out.size() > 4) out += ' ';
      absl::StrAppend(&out, name, ":{", info.exists ? "true" : "false", " ", info.version, "}");
    }
    return out + "]";
  }

  // A unit's answer, its REST text and its wire bytes, made once per cached object.
  struct CachedAnswer {
    typename M::EdgeUnit message;
    // Unset when it could not be written: the door then writes (and fails) as before.
    std::optional<std::string> text;
    // Unset when the door would refuse to send the message.
    std::optional<std::string> wire;
  };
  using Listing = typename UnitListing<CachedAnswer>::Listing;

  // Where the call's door takes its answer in its own form, and which of a
  // cached answer's forms that is; none when it takes messages only.
  struct DoorForm {
    domainobj::keys::KeptAnswer* kept = nullptr;
    std::optional<std::string> CachedAnswer::*form = nullptr;
  };
  static DoorForm DoorFormOf(const CallContext& ctx, const google::protobuf::Message& resp) {
    if (ctx.answer == nullptr || ctx.answer->response != &resp) return {};
    return {ctx.answer, ctx.answer->form == domainobj::keys::AnswerForm::kRestText ? &CachedAnswer::text
                                                                                    : &CachedAnswer::wire};
  }

  // The page of `listing` that `opts` and `options` ask for, answered from
  // the units' kept answers: in the door's own form where it takes one,
  // else as messages. Gives the number of matches before paging.
  static int64_t AnswerList(const CallContext& ctx, const std::shared_ptr<const Listing>& listing,
                            const EdgeUnitListOptions& opts, const std::vector<ListOption>& options,
                            typename M::EdgeUnitListResponse& resp) {
    const EdgeUnitFilter matches(opts);
    const PageCut sorting = PageCutOf(0, options);
    std::vector<const CachedAnswer*> matched;
    matched.reserve(listing->units.size());
    auto consider = [&](const typename UnitListing<CachedAnswer>::Listed& listed) {
      if (matches(*listed.unit)) matched.push_back(listed.answer.get());
    };
    if (sorting.newest_first) {
      for (uint32_t i : listing->newest_first) consider(listing->units[i]);
    } else {
      for (const auto& listed : listing->units) consider(listed);
    }
    const auto total = static_cast<int64_t>(matched.size());
    const PageCut cut = PageCutOf(total, options);
    const auto page = std::span(matched).subspan(cut.begin, cut.end - cut.begin);
    const DoorForm door = DoorFormOf(ctx, resp);
    if (door.kept && std::ranges::all_of(page, [&](const CachedAnswer* a) { return (a->*door.form).has_value(); })) {
      door.kept->items_field = M::EdgeUnitListResponse::descriptor()->FindFieldByNumber(
          M::EdgeUnitListResponse::kItemsFieldNumber);
      door.kept->items.reserve(page.size());
      for (const CachedAnswer* answer : page) door.kept->items.push_back(*(answer->*door.form));
      door.kept->keep = listing;
      return total;
    }
    resp.mutable_items()->Reserve(static_cast<int>(page.size()));
    for (const CachedAnswer* answer : page) resp.add_items()->CopyFrom(answer->message);
    return total;
  }

  static void Build(const EdgeUnit& unit, CachedAnswer& answer) {
    (void)Answer(unit, answer.message);
    auto text = utils::protojson::Encode(answer.message, utils::protojson::Profile::kRest);
    if (text.ok()) answer.text = std::move(*text);
    if (std::string wire; utils::protojson::FirstMissingRequired(answer.message).empty() &&
                          answer.message.SerializeToString(&wire)) {
      answer.wire = std::move(wire);
    }
  }

  EdgeUnitServiceDeps d_;
  // Each unit is converted once per cached object, not once per call.
  std::unique_ptr<UnitAnswers<CachedAnswer>> answers_ = std::make_unique<UnitAnswers<CachedAnswer>>(&Build);
  std::unique_ptr<UnitListing<CachedAnswer>> listing_ = std::make_unique<UnitListing<CachedAnswer>>(*answers_);
};

// Null, with an error logged, when start-up left out a client it needs.
template <class M>
std::shared_ptr<EdgeUnitService<M>> NewEdgeUnitService(const domainobj::config::EdgeUnit& cfg,
                                                       const integration::platform::Integrations& platform) {
  auto deps = EdgeUnitServiceDepsOf(cfg, platform);
  if (!deps) return nullptr;
  return std::make_shared<EdgeUnitService<M>>(std::move(*deps));
}


}  // namespace vorn::portune::biz::edgeunit
