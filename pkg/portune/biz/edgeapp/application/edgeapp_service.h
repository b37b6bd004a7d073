// The edge-application service: KubeEdge EdgeApplication objects of member
// clusters (a Deployment template and the node groups that run it, each
// with its overrides), kept as JSON through the container-management
// service; previews of overrides; the override kinds an edge unit's KubeEdge
// version supports. `M` names one API version's messages (see the
// per-version headers). The authorization step has asked the cluster and
// namespace the request names (in the request's workspace for the
// workspace-scoped version, else in any of the caller's); the list across a
// cluster's namespaces shows only the namespaces the caller reaches. Keeps
// nothing itself; one instance serves all calls.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "google/protobuf/empty.pb.h"
#include "pkg/domainobj/access/call_reach.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/integration/crds/edgeapplication/v1alpha1/edgeapplication.h"
#include "pkg/integration/kube/edge_unit_informer.h"
#include "pkg/integration/quarn/call.h"
#include "pkg/integration/quarn/call_error.h"
#include "pkg/integration/quarn/pagination.h"
#include "pkg/integration/quarn/resources_json.h"
#include "pkg/integration/quarn/shown_objects.h"
#include "pkg/integration/userresources/workspace_resources.h"
#include "pkg/portune/biz/edgeapp/application/check_result_json.h"
#include "pkg/portune/biz/edgeapp/application/conversion.h"
#include "pkg/portune/biz/edgeapp/application/preview_request.h"
#include "pkg/portune/biz/edgeapp/application/quarn_calls.h"
#include "pkg/portune/biz/edgeapp/overridemanager/kubeedge_version.h"
#include "pkg/portune/biz/edgeapp/overridemanager/override_engine.h"
#include "pkg/ports/rpc_list.h"
#include "quarn.io/api/v1alpha1/quarn_apiextensions.client.h"

namespace vorn::portune::biz::edgeapp {

using domainobj::keys::CallContext;
using ApiextensionsClient = ::quarn::io::api::v1alpha1::ApiextensionsClient;
namespace apiext = ::quarn::io::api::apiextensions::v1alpha1;

// Written into every created manifest and matched again by ListTargetNodeGroups, so the two uses
// have to stay the same text.
inline constexpr char kDeploymentCRKind[] = "Deployment";
inline constexpr char kDeploymentCRApiVersion[] = "apps/v1";
inline constexpr char kEdgeTolerationKey[] = "node-role.kubernetes.io/edge";
// PrepareManifest sets this label and the next with an empty value; the key's presence is the
// mark.
inline constexpr char kAppLabel[] = "vorn.io/app";
inline constexpr char kEdgeAppLabel[] = "vorn.io/edgeappplication";

// Whether the KubeEdge version overrides env, command, args and resources:
// every version after 1.16.0.
bool OverridesEverything(const overridemanager::SemanticVersion& v);

// What a create makes of the first manifest: edge labels, the edge
// toleration, the default anti-affinity and the Deployment type; an update
// adds the toleration alone. InvalidArgument naming what the request lacks.
template <class M>
absl::Status PrepareManifest(typename M::EdgeApplicationSpec* spec, bool create) {
  // Both refusals come before any edit, so a rejected spec is left as it was. Indexing manifest 0
  // below also relies on this check.
  if (spec->workloadtemplate().manifests().empty()) {
    return absl::InvalidArgumentError("bad request: spec.workloadTemplate.manifests must hold a manifest");
  }
  // Only the first manifest is prepared; further ones go on to the cluster as the request sent
  // them.
  auto* manifest = spec->mutable_workloadtemplate()->mutable_manifests(0);
  // Asked explicitly because the mutable accessor below would quietly create an empty template in
  // place of a missing one.
  if (!manifest->spec().has_template_()) {
    return absl::InvalidArgumentError("bad request: spec.workloadTemplate.manifests[0].spec.template is required");
  }
  auto* pod = manifest->mutable_spec()->mutable_template_();
  // A manifest sent without metadata is not given any merely to hold the labels.
  if (create && manifest->has_metadata()) {
    auto& labels = *manifest->mutable_metadata()->mutable_labels();
    labels[kAppLabel] = "";
    labels[kEdgeAppLabel] = "";
  }
  // The one edit that creates and updates share. An update returns right after it, so the
  // affinity, kind and API version stay as the request gave them.
  M::AddEdgeToleration(pod->mutable_spec()->mutable_tolerations());
  if (!create) return absl::OkStatus();
  // Spread over hosts by the template label with the smallest key, so the
  // object never depends on a map's order.
  std::string key, value;
  // These are the pod template's labels, not the manifest's own ones set above: pod anti-affinity
  // selects pods, and pods carry the template's labels.
  const auto& labels = pod->metadata().labels();
  if (!labels.empty()) {
    // Template labels tier=web and app=shop give the key app and the value shop, whichever of them
    // the map yields first.
    auto smallest = std::min_element(labels.begin(), labels.end(),
                                     [](const auto& a, const auto& b) { return a.first < b.first; });
    key = smallest->first;
    value = smallest->second;
  }
  auto* affinity = pod->mutable_spec()->mutable_affinity();
  // Replaces whatever affinity the request carried, node affinity included, so on create only the
  // term built below remains.
  affinity->Clear();
  auto* term = affinity->mutable_podantiaffinity()->add_preferredduringschedulingignoredduringexecution();
  // The highest weight Kubernetes accepts for a preferred term. Being preferred and not required,
  // it still lets two replicas share a host when there are fewer hosts than replicas.
  term->set_weight(100);
  auto* requirement = term->mutable_podaffinityterm()->mutable_labelselector()->add_matchexpressions();
  requirement->set_key(key);
  requirement->set_operator_("In");
  requirement->add_values(value);
  // Each host name is a domain of its own, so the spreading works node by node.
  term->mutable_podaffinityterm()->set_topologykey("kubernetes.io/hostname");
  // Kind and API version are overwritten whatever the request said; ListTargetNodeGroups later
  // drops manifests of another kind.
  manifest->set_kind(kDeploymentCRKind);
  manifest->set_apiversion(kDeploymentCRApiVersion);
  return absl::OkStatus();
}

// The member cluster's object for a request's metadata and spec.
template <class M, class Meta>
typename M::EdgeApplication EdgeApplicationDocument(const Meta* metadata, const typename M::EdgeApplicationSpec* spec) {
  // Built on the first call and then reused; the language makes this initialisation safe when
  // several calls arrive at once.
  static const auto gvk = integration::crds::edgeapplication::v1alpha1::GetEdgeApplicationGVK();
  typename M::EdgeApplication doc;
  doc.set_kind(gvk.kind);
  doc.set_apiversion(gvk.APIVersion());
  // A null part stays unset in the document instead of becoming present and empty. The status has
  // no way in here, so what is written never carries one.
  if (metadata != nullptr) *doc.mutable_metadata() = *metadata;
  if (spec != nullptr) *doc.mutable_spec() = *spec;
  return doc;
}

// Reads the member cluster's object text.
template <class M>
absl::StatusOr<typename M::EdgeApplication> BuildEdgeApp(const std::string& data) {
  typename M::EdgeApplication app;
  absl::Status st = integration::quarn::ParseJSONToResources(data, &app, utils::protojson::Profile::kKube);
  // The parser's own code is replaced by Unknown and its message kept. Callers that need another
  // code wrap the result again, as ListAnswer and ReadApp do with Internal.
  if (!st.ok()) return absl::UnknownError(absl::StrCat("parse JSON to resources failed: ", st.message()));
  return app;
}

// Serves one API version's calls by turning request messages into quarn custom-resource calls and
// decoding the JSON that comes back. Methods on target node groups have no storage of their own:
// they read the whole application, change or inspect it in memory and, where they change it, write
// the whole object back. The members are shared clients and sources, with no state kept between
// calls.
template <class M>
class EdgeAppService {
 public:
  using Engine = typename M::Engine;
  using Values = typename Engine::Map;

  // All three arguments are used without a null check, so each must be set. Ownership is shared
  // with whoever else holds them.
  EdgeAppService(std::shared_ptr<ApiextensionsClient> apiextensions_client,
                 std::shared_ptr<const integration::kube::EdgeUnitInformer> edge_unit_informer,
                 std::shared_ptr<integration::userresources::VisibleWorkspaceResources> wscli)
      : apiextensions_client_(std::move(apiextensions_client)),
        edge_unit_informer_(std::move(edge_unit_informer)),
        wscli_(std::move(wscli)) {}

  // Prepares the spec, encodes it with the request's metadata and hands the text to quarn. The
  // answer is the object quarn returns, which can differ from what was sent.
  absl::Status CreateEdgeApplication(CallContext& ctx, const typename M::CreateEdgeApplicationRequest& req,
                                     typename M::EdgeApplication& resp) {
    // A copy, because the request is const and PrepareManifest edits the spec in place.
    typename M::EdgeApplicationSpec spec = req.spec();
    if (absl::Status st = PrepareManifest<M>(&spec, true); !st.ok()) return st;
    auto data = Encode(EdgeApplicationDocument<M>(req.has_metadata() ? &req.metadata() : nullptr, &spec));
    // The text is made from the client's own message, so failing to encode it counts as a bad
    // request.
    if (!data.ok()) return absl::InvalidArgumentError(absl::StrCat("bad request: ", data.status().message()));
    apiext::CreateCustomResourceRequest q;
    q.set_cluster(req.cluster());
    q.set_namespace_(req.namespace_());
    TargetEdgeApplications(q);
    q.set_data(*data);
    apiext::CreateCustomResourceResponse answer;
    integration::quarn::OutgoingCall call(ctx);
    if (absl::Status st = apiextensions_client_->CreateCustomResource(call.get(), q, &answer); !st.ok()) {
      return integration::quarn::CallError(st, "create edgeappliction failed");
    }
    // The object has already been created at this point: an error from decoding the answer does
    // not mean that nothing was stored.
    return AnswerWith(BuildEdgeApp<M>(answer.data()), resp);
  }

  // Replaces the stored object's metadata and spec with the request's, without reading the stored
  // one first. The object is addressed by the request's name field, and the metadata is passed
  // along as given.
  absl::Status UpdateEdgeApplication(CallContext& ctx, const typename M::UpdateEdgeApplicationRequest& req,
                                     typename M::EdgeApplication& resp) {
    typename M::EdgeApplicationSpec spec = req.spec();
    // With false only the presence checks and the toleration apply, so a client that wants to keep
    // the affinity made at creation has to send it back.
    if (absl::Status st = PrepareManifest<M>(&spec, false); !st.ok()) return st;
    auto data = Encode(EdgeApplicationDocument<M>(req.has_metadata() ? &req.metadata() : nullptr, &spec));
    if (!data.ok()) return absl::InvalidArgumentError(absl::StrCat("bad request: ", data.status().message()));
    apiext::UpdateCustomResourceResponse answer;
    // UpdateJSON returns the call's bare status, so the text naming the action is added here.
    if (absl::Status st = UpdateJSON(ctx, req.cluster(), req.namespace_(), req.name(), *data, &answer); !st.ok()) {
      return integration::quarn::CallError(st, "update edgeappliction failed");
    }
    return AnswerWith(BuildEdgeApp<M>(answer.data()), resp);
  }

  // Reads the object's JSON and decodes it into the answer. A failed call and an unreadable object
  // give different errors: the first goes through CallError, the second is BuildEdgeApp's Unknown.
  absl::Status GetEdgeApplication(CallContext& ctx, const typename M::GetEdgeApplicationRequest& req,
                                  typename M::EdgeApplication& resp) {
    std::string data;
    if (absl::Status st = GetJSON(ctx, req.cluster(), req.namespace_(), req.name(), &data); !st.ok()) {
      return integration::quarn::CallError(st, "get edgeappliction failed");
    }
    return AnswerWith(BuildEdgeApp<M>(data), resp);
  }

  // Without a namespace the list is one across the cluster, narrowed to
  // the namespaces the caller reaches.
  absl::Status ListEdgeApplications(CallContext& ctx, const typename M::ListEdgeApplicationsRequest& req,
                                    typename M::ListEdgeApplicationsResponse& resp) {
    // Worked out before quarn is asked, so a failure here ends the call without a remote request.
    auto shown = domainobj::access::CallListFilter(ctx, *wscli_, req.cluster(), req.namespace_());
    if (!shown.ok()) return shown.status();
    apiext::ListCustomResourcesRequest q;
    q.set_cluster(req.cluster());
    q.set_namespace_(req.namespace_());
    TargetEdgeApplications(q);
    FillListPage(req, q);
    // The selectors are passed on as text for quarn to apply; nothing here parses them.
    q.set_label_selector(req.label_selector());
    q.set_field_selector(req.field_selector());
    apiext::ListCustomResourcesResponse answer;
    integration::quarn::OutgoingCall call(ctx);
    if (absl::Status st = apiextensions_client_->ListCustomResources(call.get(), q, &answer); !st.ok()) {
      return integration::quarn::CallError(st, "list edgeappliction failed");
    }
    // The filter goes along because quarn's answer is narrowed only after it arrives.
    return ListAnswer(answer, "ListEdgeApplications: build edgeapplication failed: ", resp, *shown);
  }

  // Every namespace, narrowed to those the caller reaches; the request's
  // selectors are not used.
  absl::Status ListClusterEdgeApplications(CallContext& ctx, const typename M::ListEdgeApplicationsRequest& req,
                                           typename M::ListEdgeApplicationsResponse& resp) {
    // The request's namespace is left out of both the filter and the query, so setting it does not
    // narrow this list.
    auto shown = domainobj::access::CallListFilter(ctx, *wscli_, req.cluster());
    if (!shown.ok()) return shown.status();
    apiext::ListClusterCustomResourcesRequest q;
    q.set_cluster(req.cluster());
    TargetEdgeApplications(q);
    FillListPage(req, q);
    apiext::ListClusterCustomResourcesResponse answer;
    integration::quarn::OutgoingCall call(ctx);
    if (absl::Status st = apiextensions_client_->ListClusterCustomResources(call.get(), q, &answer); !st.ok()) {
      return integration::quarn::CallError(st, "list cluster edgeappliction failed");
    }
    return ListAnswer(answer, "ListClusterEdgeApplications: build edgeapplication failed: ", resp, *shown);
  }

  // Removes the whole application, unlike DeleteTargetNodeGroup, which edits the stored object and
  // writes it back.
  absl::Status DeleteEdgeApplication(CallContext& ctx, const typename M::DeleteEdgeApplicationRequest& req,
                                     google::protobuf::Empty&) {
    // In the Kubernetes API a delete path without a name addresses the whole collection, so an
    // empty name is stopped before any call.
    if (req.name().empty()) return absl::InvalidArgumentError("name is required");
    apiext::DeleteCustomResourceRequest q;
    q.set_cluster(req.cluster());
    q.set_namespace_(req.namespace_());
    TargetEdgeApplications(q);
    q.set_name(req.name());
    // Makes no choice here about how dependent objects are removed.
    q.set_deletion_propagation(apiext::DELETION_PROPAGATION_UNSPECIFIED);
    google::protobuf::Empty answer;
    integration::quarn::OutgoingCall call(ctx);
    // The status goes back as the client returned it, without the action text that the other calls
    // add.
    return apiextensions_client_->DeleteCustomResource(call.get(), q, &answer);
  }

  // Previews image overrides against the stored template: the answer holds the first manifest's
  // images before and after the request's configurations. Nothing is written, and overrides
  // already stored for target groups play no part.
  absl::Status VerifyEdgeApplicationImage(CallContext& ctx, const typename M::VerifyEdgeApplicationImageRequest& req,
                                          typename M::VerifyEdgeApplicationImageResponse& resp) {
    auto app = ReadApp(ctx, req, "VerifyEdgeApplicationImage");
    if (!app.ok()) return app.status();
    auto manifest = StoredManifest<M>(*app);
    if (!manifest.ok()) return manifest.status();
    // One entry for each container, in the template's order; a container without an image
    // contributes an empty string.
    const std::vector<std::string> current = CurrentImages(**manifest);
    // Computed before the answer is filled, so a configuration the engine refuses leaves the
    // answer empty.
    auto images = Engine::GetNewImage(current, req.imageconfigurations());
    if (!images.ok()) return Wrapped("get new images failed: ", images.status());
    for (const auto& image : current) resp.add_defaultimages(image);
    for (auto& image : *images) resp.add_newimages(std::move(image));
    return absl::OkStatus();
  }

  // Previews one kind of override for every container. The stored template gives the starting
  // values, the engine applies the request's overrides to them, and both sides go into one JSON
  // text. Nothing is written back.
  absl::Status GetEdgeAppCheckResult(CallContext& ctx, const typename M::GetEdgeAppCheckResultRequest& req,
                                     typename M::GetEdgeAppCheckResultResponse& resp) {
    auto app = ReadApp(ctx, req, "GetEdgeAppCheckResult");
    if (!app.ok()) return app.status();
    auto manifest = StoredManifest<M>(*app);
    if (!manifest.ok()) return manifest.status();
    const auto& containers = (*manifest)->spec().template_().spec().containers();
    // Also the first test of the requested type, so an unsupported one is reported from here
    // before the overrides are checked.
    auto template_value = TemplateValues(containers, req.type());
    if (!template_value.ok()) {
      // The cause is Unknown by itself; the type comes from the request, so the code becomes
      // InvalidArgument.
      return Wrapped(absl::StatusCode::kInvalidArgument, "get workload template faied: ", template_value.status());
    }
    if (absl::Status st = CheckPreviewRequest<Engine>(req, M::EngineApi::OverridesOf(req), req.type()); !st.ok()) {
      return Wrapped("get new value failed: ", st);
    }
    // The workspace-scoped version never reads the edge unit: its resources
    // are always replaced.
    std::optional<std::string> version;
    // For the other version a cluster without an edge unit fails the preview, whatever type is
    // asked for. The KubeEdge version is handed to the engine as text, not parsed here.
    if constexpr (!M::kWorkspaceScoped) {
      auto unit = EdgeUnitOf(req.cluster());
      if (!unit.ok()) return unit.status();
      version = (*unit)->spec.kubeedge_version;
    }
    // The template's values are passed without being moved, since the answer shows them beside the
    // new ones.
    auto current = Engine::GetNewTypeValue(*template_value, M::EngineApi::OverridesOf(req), req.type(), containers, version);
    if (!current.ok()) return Wrapped("get new value failed: ", current.status());
    // An image preview moving container web from shop:1 to shop:2 gives
    // {"templateValue":{"web":"shop:1"},"currentValue":{"web":"shop:2"}}.
    auto text = CheckResultJSON(*template_value, *current);
    if (!text.ok()) return Wrapped(absl::StatusCode::kInternal, "parse to JSON failed: ", text.status());
    resp.set_result(*std::move(text));
    return absl::OkStatus();
  }

  // Answers from the KubeEdge version in the cluster's edge unit. Replicas and images are on for
  // every version, while the other three flags switch together: off for 1.16.0, on for 1.16.1.
  absl::Status GetEdgeAppOverrideFeatures(CallContext& ctx, const typename M::GetEdgeAppOverrideFeaturesRequest& req,
                                          typename M::GetEdgeAppOverrideFeaturesResponse& resp) {
    auto unit = EdgeUnitOf(req.cluster());
    if (!unit.ok()) return unit.status();
    auto version = overridemanager::ParseTolerantVersion((*unit)->spec.kubeedge_version);
    // A version that cannot be parsed fails the call; it is not taken for an old one.
    if (!version.ok()) return version.status();
    const bool all = OverridesEverything(*version);
    resp.set_replicasenable(true);
    resp.set_imagesenable(true);
    resp.set_envsenable(all);
    resp.set_commandargsenable(all);
    resp.set_resourcesenable(all);
    return absl::OkStatus();
  }

  // Lists the application's targets as rows computed from its template, overrides and status.
  // Filtering and paging happen here in memory, since quarn returns the application as one object.
  absl::Status ListTargetNodeGroups(CallContext& ctx, const typename M::ListTargetNodeGroupsRequest& req,
                                    typename M::ListTargetNodeGroupsResponse& resp) {
    // Checked before the application is fetched, so a refused page size costs no remote call.
    if (absl::Status st = utils::slices::CheckPageSize(req.page_size()); !st.ok()) return st;
    auto app = ReadApp(ctx, req, "ListTargetNodeGroups");
    if (!app.ok()) return app.status();
    // Only Deployments run on node groups; the first of them is the template.
    auto* manifests = app->mutable_spec()->mutable_workloadtemplate()->mutable_manifests();
    // Edits only this call's decoded copy, which is never written back. Instances works on the
    // first manifest left, so with a Service followed by a Deployment the Deployment becomes the
    // template. A manifest without a kind is dropped too.
    manifests->erase(std::remove_if(manifests->begin(), manifests->end(),
                                    [](const auto& m) { return !m.has_kind() || m.kind() != kDeploymentCRKind; }),
                     manifests->end());
    // Without targets a missing Deployment is no error, as there are no rows to compute and the
    // list is simply empty.
    if (manifests->empty() && !app->spec().workloadscope().targetnodegroups().empty()) {
      return absl::InternalError("the stored edge application has no Deployment manifest");
    }
    // Rows are computed for every target before any filtering, so one unreadable image path fails
    // the list even when the name filter would have hidden that target.
    auto rows = Instances(*app);
    if (!rows.ok()) return rows.status();
    // Narrowed before paging, so the count given to the pagination is that of the matches: 5
    // targets of which 2 match count as 2, whatever page is shown.
    std::vector<typename M::TargetNodeGroupInstance> kept = FilterByGroupName(*std::move(rows), req.fuzzy_name());
    for (auto& row : PageWindow(kept, req.page(), req.page_size())) *resp.add_items() = std::move(row);
    *resp.mutable_pagination() =
        integration::quarn::NewRespPagination(static_cast<int32_t>(kept.size()), req.page(), req.page_size());
    return absl::OkStatus();
  }

  // Adds a node group to the application's targets by reading the object, appending to its list
  // and writing it back. The answer echoes the request's configuration and is set only once the
  // write has succeeded.
  absl::Status DeployTargetNodeGroup(CallContext& ctx, const typename M::DeployTargetNodeGroupRequest& req,
                                     typename M::DeployTargetNodeGroupResponse& resp) {
    if (!req.has_nodegroupconfiguration()) return absl::InvalidArgumentError("nodeGroupConfiguration is required");
    const auto& conf = req.nodegroupconfiguration();
    auto app = ReadApp(ctx, req, "DeployTargetNodeGroup");
    if (!app.ok()) return app.status();
    // The mutable accessors create an absent workload scope, which lets an application without one
    // receive its first target.
    auto* targets = app->mutable_spec()->mutable_workloadscope()->mutable_targetnodegroups();
    // Names have to stay unique within an application: FindTarget and DeleteTargetNodeGroup act on
    // the first match, so a second entry of the same name would be out of their reach.
    for (const auto& t : *targets) {
      if (t.name() == conf.targetnodegroup()) {
        return absl::AlreadyExistsError(absl::StrFormat("targetnodegroup %s already exists", conf.targetnodegroup()));
      }
    }
    // Appended at the end, so existing targets keep their order, which is also the order of the
    // listed rows.
    auto* target = targets->Add();
    target->set_name(conf.targetnodegroup());
    // Without a configuration the overriders stay unset, and GetTargetNodeGroup then reports none.
    if (conf.has_overriderconfiguration()) *target->mutable_overriders() = ToOverrider<M>(conf.overriderconfiguration());
    if (absl::Status st = WriteEdgeApplication(ctx, req.cluster(), req.namespace_(), req.name(), *app); !st.ok()) {
      return Wrapped("deploy nodegroup failed: ", st);
    }
    *resp.mutable_nodegroupconfiguration() = conf;
    return absl::OkStatus();
  }

  // Returns one target's overrides in the form clients edit, the reverse of what
  // DeployTargetNodeGroup stores.
  absl::Status GetTargetNodeGroup(CallContext& ctx, const typename M::GetTargetNodeGroupRequest& req,
                                  typename M::GetTargetNodeGroupResponse& resp) {
    auto app = ReadApp(ctx, req, "GetTargetNodeGroup");
    if (!app.ok()) return app.status();
    auto* target = FindTarget(*app, req.targetnodegroup());
    if (target == nullptr) return TargetNotFound(req.targetnodegroup());
    auto* out = resp.mutable_nodegroupconfiguration();
    out->set_targetnodegroup(target->name());
    // A target without overriders leaves the configuration unset, so a client can tell it from one
    // whose overriders are present but empty.
    if (target->has_overriders()) {
      auto conf = ToOverriderConfiguration<M>(target->overriders());
      // The unreadable path lies in the stored object and not in the request, hence Internal.
      if (!conf.ok()) return absl::InternalError(conf.status().message());
      *out->mutable_overriderconfiguration() = *std::move(conf);
    }
    return absl::OkStatus();
  }

  // Replaces a target's overrides as a whole and does not merge them: if the stored target
  // overrides replicas and the request configures only images, the replicas override is gone
  // afterwards.
  absl::Status UpdateTargetNodeGroups(CallContext& ctx, const typename M::UpdateTargetNodeGroupsRequest& req,
                                      typename M::UpdateTargetNodeGroupsResponse& resp) {
    // Without one the target's overrides would silently go.
    if (!req.has_overriderconfiguration()) return absl::InvalidArgumentError("overriderConfiguration is required");
    auto app = ReadApp(ctx, req, "UpdateTargetNodeGroups");
    if (!app.ok()) return app.status();
    // The pointer leads into app, so assigning through it changes the very object that is written
    // back below.
    auto* target = FindTarget(*app, req.targetnodegroup());
    if (target == nullptr) return TargetNotFound(req.targetnodegroup());
    *target->mutable_overriders() = ToOverrider<M>(req.overriderconfiguration());
    if (absl::Status st = WriteEdgeApplication(ctx, req.cluster(), req.namespace_(), req.name(), *app); !st.ok()) {
      return Wrapped("update nodegroup failed: ", st);
    }
    *resp.mutable_overriderconfiguration() = req.overriderconfiguration();
    return absl::OkStatus();
  }

  // Takes one node group off the application's targets and writes the rest back. The application
  // itself stays, even when this was its last target.
  absl::Status DeleteTargetNodeGroup(CallContext& ctx, const typename M::DeleteTargetNodeGroupRequest& req,
                                     google::protobuf::Empty&) {
    auto app = ReadApp(ctx, req, "DeleteTargetNodeGroup");
    if (!app.ok()) return app.status();
    auto* targets = app->mutable_spec()->mutable_workloadscope()->mutable_targetnodegroups();
    // Searches by itself because erase needs an iterator, where FindTarget gives a pointer.
    auto it = std::find_if(targets->begin(), targets->end(),
                           [&](const auto& t) { return t.name() == req.targetnodegroup(); });
    // An unknown name ends the call before anything is written.
    if (it == targets->end()) return TargetNotFound(req.targetnodegroup());
    targets->erase(it);
    if (absl::Status st = WriteEdgeApplication(ctx, req.cluster(), req.namespace_(), req.name(), *app); !st.ok()) {
      return Wrapped("delete nodegroup failed: ", st);
    }
    return absl::OkStatus();
  }

  // Lists the cluster's node groups that the application does not target yet. It collects the
  // targeted names, fetches the node groups in a single query, removes the targeted ones and cuts
  // the requested page from what is left.
  absl::Status ListEdgeAppUnassociatedNodeGroups(CallContext& ctx, const typename M::ListTargetNodeGroupsRequest& req,
                                                 typename M::ListNodeGroupResponse& resp) {
    if (absl::Status st = utils::slices::CheckPageSize(req.page_size()); !st.ok()) return st;
    auto app = ReadApp(ctx, req, "ListEdgeAppUnassociatedNodeGroups");
    if (!app.ok()) return app.status();
    // Unlike ListTargetNodeGroups this does not drop other kinds first, so the rows are computed
    // from the first manifest whatever its kind. Only their group names are used.
    auto rows = Instances(*app);
    if (!rows.ok()) return Wrapped(absl::StatusCode::kInternal, "list target node groups failed: ", rows.status());
    std::vector<std::string> targeted;
    // An empty name filter keeps every target.
    for (const auto& row : FilterByGroupName(*std::move(rows), req.fuzzy_name())) targeted.push_back(row.nodegroupname());

    apiext::ListCustomResourcesRequest q;
    q.set_cluster(req.cluster());
    TargetNodeGroups(q);
    // The largest 32-bit page size asks for all groups at once. Paging has to wait until the
    // targeted ones are removed; cutting pages in quarn first would leave gaps in them.
    q.set_page(1);
    q.set_page_size(2147483647);
    q.set_name(req.fuzzy_name());
    // Newest first; the decoding, the removal and the page window all keep this order.
    q.set_sort_by(::quarn::io::api::types::created_at);
    q.set_sort_dir(::quarn::io::api::types::desc);
    q.set_show_detail(true);
    apiext::ListCustomResourcesResponse answer;
    {
      // The block ends the call object's life once the answer is in, before the decoding starts.
      integration::quarn::OutgoingCall call(ctx);
      if (absl::Status st = apiextensions_client_->ListCustomResources(call.get(), q, &answer); !st.ok()) {
        return integration::quarn::CallError(st, "list node groups failed");
      }
    }
    // Every group is read before any is dropped.
    std::vector<typename M::NodeGroup> groups;
    for (const auto& item : answer.items()) {
      typename M::NodeGroup group;
      // Decoded with the parser's default profile, where applications name the kKube one. A group
      // that cannot be read fails the list even if the application already targets it.
      if (absl::Status st = integration::quarn::ParseJSONToResources(item.data(), &group); !st.ok()) {
        return absl::InternalError(
            absl::StrCat("filter and convert node groups failed: parse node group detail failed: ", st.message()));
      }
      groups.push_back(std::move(group));
    }
    // Names are compared exactly: with groups a, b and c and a target b, a and c remain.
    std::erase_if(groups, [&](const auto& g) {
      return std::find(targeted.begin(), targeted.end(), g.metadata().name()) != targeted.end();
    });
    for (auto& g : PageWindow(groups, req.page(), req.page_size())) *resp.add_items() = std::move(g);
    // The count is taken after the removal and covers all pages. This helper takes page, size and
    // then total, while the one in ListTargetNodeGroups takes the total first.
    utils::slices::FillPagination(
        utils::slices::NewRespPagination(req.page(), req.page_size(), static_cast<int32_t>(groups.size())),
        *resp.mutable_pagination());
    return absl::OkStatus();
  }

  // The fifteen RPCs on the version's service.
  static auto Rpcs() {
    // Each name is paired with its method by hand, so a new method has to be entered here to be
    // part of the table. Being static, it needs no service instance.
    return std::tuple{ports::Rpc{"CreateEdgeApplication", &EdgeAppService::CreateEdgeApplication},
                        ports::Rpc{"UpdateEdgeApplication", &EdgeAppService::UpdateEdgeApplication},
                        ports::Rpc{"GetEdgeApplication", &EdgeAppService::GetEdgeApplication},
                        ports::Rpc{"ListEdgeApplications", &EdgeAppService::ListEdgeApplications},
                        ports::Rpc{"ListClusterEdgeApplications", &EdgeAppService::ListClusterEdgeApplications},
                        ports::Rpc{"DeleteEdgeApplication", &EdgeAppService::DeleteEdgeApplication},
                        ports::Rpc{"VerifyEdgeApplicationImage", &EdgeAppService::VerifyEdgeApplicationImage},
                        ports::Rpc{"GetEdgeAppCheckResult", &EdgeAppService::GetEdgeAppCheckResult},
                        ports::Rpc{"GetEdgeAppOverrideFeatures", &EdgeAppService::GetEdgeAppOverrideFeatures},
                        ports::Rpc{"ListTargetNodeGroups", &EdgeAppService::ListTargetNodeGroups},
                        ports::Rpc{"DeployTargetNodeGroup", &EdgeAppService::DeployTargetNodeGroup},
                        ports::Rpc{"GetTargetNodeGroup", &EdgeAppService::GetTargetNodeGroup},
                        ports::Rpc{"UpdateTargetNodeGroups", &EdgeAppService::UpdateTargetNodeGroups},
                        ports::Rpc{"DeleteTargetNodeGroup", &EdgeAppService::DeleteTargetNodeGroup},
                        ports::Rpc{"ListEdgeAppUnassociatedNodeGroups", &EdgeAppService::ListEdgeAppUnassociatedNodeGroups}};
  }

  // The per-container values of the template that a preview of `type`
  // starts from; "unsupported type: <name>" for a type without one.
  template <class Containers>
  static absl::StatusOr<Values> TemplateValues(const Containers& containers, int type) {
    namespace e = overridemanager::engine;
    using Types = typename Engine::Types;
    // Tested before the loop, so a bad type fails even for a template without containers. The
    // bounds take the types to be one unbroken range; a type added inside it needs its own case
    // below, or its containers get a default value.
    if (type < e::kTypeImage || type > e::kTypeCommandArgs) return Unsupported(type);
    Values values;
    for (const auto& c : containers) {
      typename Types::Value v;
      switch (type) {
        case e::kTypeImage:
          // An absent image stays null and is never rewritten.
          v = c.has_image() ? typename Types::Value(c.image()) : typename Types::Value(typename Types::Resources());
          break;
        // Copied into a list of the engine's own type; an empty one appears as null in the
        // preview's text.
        case e::kTypeEnv: v = typename Types::EnvList(c.env().begin(), c.env().end()); break;
        case e::kTypeCommand: v = typename Types::TextList(c.command().begin(), c.command().end()); break;
        case e::kTypeArgs: v = typename Types::TextList(c.args().begin(), c.args().end()); break;
        // Absent resources become an empty holder instead of an empty message, so the preview can
        // show null for them.
        case e::kTypeResource:
          v = c.has_resources() ? typename Types::Resources(c.resources()) : typename Types::Resources();
          break;
        // Holds both lists under their own names. Command run with no arguments is written as
        // {"args":null,"command":["run"]}.
        case e::kTypeCommandArgs:
          v = typename Types::Nested{{"command", typename Types::TextList(c.command().begin(), c.command().end())},
                                     {"args", typename Types::TextList(c.args().begin(), c.args().end())}};
          break;
      }
      // Keyed by container name, which Kubernetes requires to be unique within a pod; should a
      // name repeat, the last container wins.
      values[c.name()] = std::move(v);
    }
    return values;
  }

 private:
  // The message carries the type's text; the Unknown code is only provisional, as
  // GetEdgeAppCheckResult replaces it.
  static absl::Status Unsupported(int type) {
    return absl::UnknownError(
        absl::StrCat("unsupported type: ", overridemanager::engine::EnumText(M::EngineApi::TypeName(type), type)));
  }

  // The edge unit installed in the cluster. A cluster without one cannot be
  // asked about KubeEdge.
  absl::StatusOr<std::shared_ptr<const integration::kube::EdgeUnit>> EdgeUnitOf(const std::string& cluster) const {
    auto unit = edge_unit_informer_->GetByCluster(cluster);
    // Keeps the informer's message but not its code, so a failed lookup is told apart from a
    // cluster that has no edge unit.
    if (!unit.ok()) return absl::InternalError(unit.status().message());
    // The informer reports no unit as a null pointer with an ok status. Refusing it here lets
    // callers dereference the result without a check.
    if (*unit == nullptr) {
      return absl::InvalidArgumentError(absl::StrFormat("the cluster %s is referenced by no edgeunit", cluster));
    }
    return *unit;
  }

  // Uses the same profile as BuildEdgeApp, so an object that is read, changed and written back
  // keeps one JSON form.
  static absl::StatusOr<std::string> Encode(const typename M::EdgeApplication& doc) {
    return integration::quarn::ParseResourcesToJSON(doc, utils::protojson::Profile::kKube);
  }

  // Takes the decoding result whole, so its callers need no check of their own; on failure resp is
  // not touched.
  static absl::Status AnswerWith(absl::StatusOr<typename M::EdgeApplication> app, typename M::EdgeApplication& resp) {
    if (!app.ok()) return app.status();
    resp = *std::move(app);
    return absl::OkStatus();
  }

  // `shown` drops the items of namespaces it does not show, by the
  // namespace quarn gives beside each and the one its object's text names,
  // before any is decoded: an object the caller may not see can neither
  // fail its list nor show through the error. A decoded one is shown only
  // where its own namespace is. The paging stays quarn's.
  template <class Answer>
  static absl::Status ListAnswer(Answer& answer, std::string_view build_failed,
                                 typename M::ListEdgeApplicationsResponse& resp,
                                 const domainobj::access::ListFilter& shown) {
    integration::quarn::KeepObjectsShown(*answer.mutable_items(), shown);
    std::vector<typename M::EdgeApplication> apps;
    apps.reserve(answer.items_size());
    for (const auto& item : answer.items()) {
      auto app = BuildEdgeApp<M>(item.data());
      // One unreadable object among those shown fails the whole list. The answer gets its items
      // only after the loop, so none have been added by then.
      if (!app.ok()) return Wrapped(absl::StatusCode::kInternal, build_failed, app.status());
      apps.push_back(*std::move(app));
    }
    // Dropping items does not refill the page: a page of 10 with 3 hidden answers 7 items beside
    // quarn's unchanged totals.
    integration::quarn::KeepDecodedShown(apps, shown);
    for (auto& app : apps) *resp.add_items() = std::move(app);
    *resp.mutable_pagination() = answer.pagination();
    return absl::OkStatus();
  }

  static absl::StatusOr<std::vector<typename M::TargetNodeGroupInstance>> Instances(
      const typename M::EdgeApplication& app) {
    // Comes before StoredManifest, so an application that has neither targets nor manifests gives
    // an empty list where that call would return Internal.
    if (app.spec().workloadscope().targetnodegroups().empty()) return std::vector<typename M::TargetNodeGroupInstance>();
    auto manifest = StoredManifest<M>(app);
    if (!manifest.ok()) return manifest.status();
    // The manifest is a pointer into app, valid while the caller holds it; the rows are copies and
    // can outlive it.
    return TargetNodeGroupInstances<M>(app, **manifest);
  }

  // Returns the first target with exactly this name, or null. The pointer belongs to app and is
  // valid only while app lives and keeps that target.
  static typename M::TargetNodeGroup* FindTarget(typename M::EdgeApplication& app, const std::string& name) {
    for (auto& t : *app.mutable_spec()->mutable_workloadscope()->mutable_targetnodegroups()) {
      if (t.name() == name) return &t;
    }
    return nullptr;
  }

  // Shared by the get, update and delete of a target, so all three answer an unknown name alike.
  static absl::Status TargetNotFound(const std::string& name) {
    return absl::NotFoundError(absl::StrFormat("targetnodegroup %s not found", name));
  }

  // Fetches the object's JSON text and returns the call's bare status, leaving the wording to the
  // caller. The text is assigned even when the call failed, so the status has to be checked before
  // it is used.
  absl::Status GetJSON(const CallContext& ctx, const std::string& cluster, const std::string& ns,
                       const std::string& name, std::string* data) const {
    apiext::GetCustomResourceJSONRequest q;
    q.set_cluster(cluster);
    q.set_namespace_(ns);
    TargetEdgeApplications(q);
    q.set_name(name);
    apiext::GetCustomResourceJSONResponse answer;
    integration::quarn::OutgoingCall call(ctx);
    absl::Status st = apiextensions_client_->GetCustomResourceJSON(call.get(), q, &answer);
    *data = std::move(*answer.mutable_data());
    return st;
  }

  // Sends a complete object to replace the stored one, for both UpdateEdgeApplication and the
  // target-group writes. The status comes back bare, because each path adds its own text.
  absl::Status UpdateJSON(const CallContext& ctx, const std::string& cluster, const std::string& ns,
                          const std::string& name, const std::string& data,
                          apiext::UpdateCustomResourceResponse* answer) const {
    apiext::UpdateCustomResourceRequest q;
    q.set_cluster(cluster);
    q.set_namespace_(ns);
    TargetEdgeApplications(q);
    q.set_name(name);
    q.set_data(data);
    integration::quarn::OutgoingCall call(ctx);
    return apiextensions_client_->UpdateCustomResource(call.get(), q, answer);
  }

  // The page of a listing, with the objects' details.
  template <class Query>
  static void FillListPage(const typename M::ListEdgeApplicationsRequest& req, Query& q) {
    // Page and size go on as sent, since quarn cuts the page for these lists; the lists paged in
    // memory run CheckPageSize first.
    q.set_page(req.page());
    q.set_page_size(req.page_size());
    q.set_name(req.name());
    q.set_sort_by(req.sort_by());
    q.set_sort_dir(req.sort_dir());
    q.set_show_detail(true);
  }

  // The request's application for a method that works on it; a failed read
  // is Internal "<method>: get edgeapplication failed: <cause>".
  template <class Request>
  absl::StatusOr<typename M::EdgeApplication> ReadApp(const CallContext& ctx, const Request& req,
                                                      std::string_view method) const {
    auto app = FetchEdgeApplication(ctx, req.cluster(), req.namespace_(), req.name());
    if (!app.ok()) {
      // The cause's code is dropped and its text kept, so an application that does not exist
      // reaches the client as Internal through these methods.
      return Wrapped(absl::StatusCode::kInternal, absl::StrCat(std::string(method), ": get edgeapplication failed: "),
                     app.status());
    }
    // Returned by value, so a method may edit the application freely; nothing is stored until it
    // is written back.
    return app;
  }

  // The stored object; a failed call as its full text with its code.
  absl::StatusOr<typename M::EdgeApplication> FetchEdgeApplication(const CallContext& ctx, const std::string& cluster,
                                                                   const std::string& ns,
                                                                   const std::string& name) const {
    std::string data;
    // No action text is given here, as ReadApp puts the method's name in front.
    if (absl::Status st = GetJSON(ctx, cluster, ns, name, &data); !st.ok()) return integration::quarn::CallError(st);
    return BuildEdgeApp<M>(data);
  }

  // Writes the object back as read (resource version included), without its
  // status.
  absl::Status WriteEdgeApplication(const CallContext& ctx, const std::string& cluster, const std::string& ns,
                                    const std::string& name, const typename M::EdgeApplication& app) const {
    // Kind and API version are set anew, and parts the stored object lacked stay absent. The
    // resource version goes back inside the metadata; Kubernetes compares it to refuse an update
    // based on an outdated read.
    auto data = Encode(EdgeApplicationDocument<M>(app.has_metadata() ? &app.metadata() : nullptr,
                                                  app.has_spec() ? &app.spec() : nullptr));
    // Most of this object is stored data, so failing to encode it is not reported as a bad
    // request, unlike in UpdateEdgeApplication.
    if (!data.ok()) return absl::UnknownError(data.status().message());
    apiext::UpdateCustomResourceResponse answer;
    // Only the status matters here: the answer's object is discarded, and callers reply from the
    // request.
    if (absl::Status st = UpdateJSON(ctx, cluster, ns, name, *data, &answer); !st.ok()) {
      return integration::quarn::CallError(st);
    }
    return absl::OkStatus();
  }

  // Carries every remote call of this class.
  std::shared_ptr<ApiextensionsClient> apiextensions_client_;
  // Read only through EdgeUnitOf, for the override features and for the previews of the version
  // that is not workspace-scoped.
  std::shared_ptr<const integration::kube::EdgeUnitInformer> edge_unit_informer_;
  // Used only by the two application lists, to work out which namespaces the caller may see.
  std::shared_ptr<integration::userresources::VisibleWorkspaceResources> wscli_;
};

}  // namespace vorn::portune::biz::edgeapp
