// The Apiextensions service: custom resource definitions and custom resources
// of member clusters, addressed by group, version and resource.
#include "absl/strings/str_cat.h"
#include "pkg/kubeclient/machinery/options.h"
#include "quarn.io/api/apiextensions/v1alpha1/custom_resource_definition.pb.h"
#include "sandbox/quarn/kinds.h"
#include "sandbox/quarn/kube_to_proto.h"
#include "sandbox/quarn/list_query.h"
#include "sandbox/quarn/methods.h"
#include "sandbox/quarn/resource_handlers.h"

namespace vorn::sandbox::quarn {

namespace pb = google::protobuf;
namespace ext = ::quarn::io::api::apiextensions::v1alpha1;
namespace k = kubeclient;

namespace {

// Where an object carries this annotation, a list answer gives the item
// the namespace it names beside the object, not the object's own: the
// answer of a peer whose side field is wrong, for tests of what a list
// shows then.
constexpr char kListedNamespaceAnnotation[] = "sandbox.quarn.io/listed-namespace";

// Serves custom resources whose type is known only when a call arrives: CustomKind builds the Kind
// from the request's group, version and resource, and the handlers use it for their calls to
// MemberClusters. Each maker below returns a handler that reads fields by name, so one maker
// covers both the cluster and the namespaced form of a call, told apart by its namespaced flag.
// Objects travel as JSON in the "data" field, except in lists, which give CustomResource records.
// Store and parse errors go back as gRPC statuses before the response is touched.
Kind CustomKind(const pb::Message& req, bool namespaced) {
  Kind kind;
  kind.resource = KubeResource{StringField(req, "group"), StringField(req, "version"), StringField(req, "resource"),
                               namespaced, ""};
  return kind;
}

// Missing metadata is read as an empty object, so an incomplete object gives a record with empty
// fields instead of an error.
void ToCustomResource(const Json& o, bool detail, ext::CustomResource& out) {
  const Json& meta = o.value("metadata", Json::object());
  out.set_kind(o.value("kind", ""));
  out.set_api_version(o.value("apiVersion", ""));
  out.set_name(meta.value("name", ""));
  out.set_namespace_(meta.value("namespace", ""));
  const Json annotations = meta.value("annotations", Json::object());
  if (auto listed = annotations.find(kListedNamespaceAnnotation); listed != annotations.end() && listed->is_string()) {
    out.set_namespace_(listed->get<std::string>());
  }
  // A missing or unparsable time leaves the timestamp unset.
  if (auto t = ParseRfc3339(meta.value("creationTimestamp", ""))) out.set_creation_timestamp(*t);
  const Json labels = meta.value("labels", Json::object());
  for (auto it = labels.begin(); it != labels.end(); ++it) {
    // get<std::string> throws on any other JSON type, so a label whose value is not a string is
    // left out.
    if (it.value().is_string()) (*out.mutable_labels())[it.key()] = it.value().get<std::string>();
  }
  // The dump is of the object as stored: its metadata keeps the object's own namespace even where
  // the annotation changed the field beside it.
  if (detail) out.set_data(o.dump());
}

// The namespaced calls serve cluster-scoped kinds too, with an empty
// namespace, as the member cluster's definition of the kind says.
bool ClusterScoped(MemberClusters& clusters, const std::string& cluster, const KubeResource& r) {
  // A definition is named by its plural resource and its group: "widgets" in "example.io" is
  // looked up as "widgets.example.io". When the lookup fails the kind counts as namespaced, and a
  // create without a namespace then falls through to "default".
  auto crd = clusters.Get(cluster, kinds::CustomResourceDefinitions().resource, "", r.resource + "." + r.group);
  return crd.ok() && crd->contains("spec") && (*crd)["spec"].value("scope", "") == "Cluster";
}

// Lists with the request's filters and paging; items are CustomResource records.
Handler ListCustom(MemberClusters& clusters, bool namespaced) {
  return [&clusters, namespaced](const CallContext&, const pb::Message& req, pb::Message& resp) -> grpc::Status {
    Kind kind = CustomKind(req, namespaced);
    ListQuery q = ReadListQuery(req);
    // The selectors are applied by the cluster's list; owner, the remaining filters, sorting and
    // paging are applied here to what comes back.
    auto list = clusters.List(q.cluster, kind.resource, namespaced ? q.namespace_ : "", q.label_selector, q.field_selector);
    if (!list.ok()) return ToGrpcStatus(list.status());
    std::vector<Json> objects = Items(*list);
    std::string owner = StringField(req, "owner_reference");
    if (!owner.empty()) {
      // The owner may be given by name or by uid, and one matching reference is enough to keep the
      // object. Objects without owner references are dropped once an owner is asked for.
      std::erase_if(objects, [&](const Json& o) {
        for (const auto& ref : o["metadata"].value("ownerReferences", Json::array())) {
          if (ref.value("name", "") == owner || ref.value("uid", "") == owner) return false;
        }
        return true;
      });
    }
    // Must come before Page: a page cut from unfiltered or unsorted objects would hold the wrong
    // items.
    FilterAndSort(q, objects);
    ::quarn::io::api::types::Pagination page;
    std::vector<Json> shown = Page(objects, q.page, q.page_size, &page);
    bool detail = BoolField(req, "show_detail");
    // The two list calls have different response types, so items are added by reflection. The cast
    // below holds only while "items" repeats ext::CustomResource in each response this handler is
    // registered for.
    const pb::FieldDescriptor* items = resp.GetDescriptor()->FindFieldByName("items");
    for (const auto& o : shown) {
      ToCustomResource(o, detail, static_cast<ext::CustomResource&>(*resp.GetReflection()->AddMessage(&resp, items)));
    }
    if (pb::Message* p = MutableMessageField(resp, "pagination")) p->CopyFrom(page);
    return grpc::Status::OK;
  };
}

Handler GetCustomJSON(MemberClusters& clusters, bool namespaced) {
  return [&clusters, namespaced](const CallContext& ctx, const pb::Message& req, pb::Message& resp) {
    Kind kind = CustomKind(req, namespaced);
    // The JSON handler needs a Kind, which exists only now, so one is made for this call and run
    // at once.
    return GetJSONHandler(clusters, kind)(ctx, req, resp);
  };
}

Handler CreateCustom(MemberClusters& clusters, bool namespaced) {
  return [&clusters, namespaced](const CallContext& ctx, const pb::Message& req, pb::Message& resp) -> grpc::Status {
    Kind kind = CustomKind(req, namespaced);
    auto body = ParseData(StringField(req, "data"));
    if (!body.ok()) return ToGrpcStatus(body.status());
    std::string ns = namespaced ? StringField(req, "namespace") : "";
    // A namespace in the request skips the definition lookup. With none, a cluster-scoped kind
    // leaves the body and the empty namespace as they are. Otherwise the body's namespace is used,
    // then "default": request "" with body "edge" creates in "edge", while request "prod" with
    // body "edge" creates in "prod", because the body is overwritten to agree.
    if (namespaced && !(ns.empty() && ClusterScoped(clusters, StringField(req, "cluster"), kind.resource))) {
      if (ns.empty() && body->contains("metadata")) ns = (*body)["metadata"].value("namespace", "");
      if (ns.empty()) ns = "default";
      (*body)["metadata"]["namespace"] = ns;
    }
    // Only a missing apiVersion is filled in; one the caller wrote is passed on even if it differs
    // from the request's group and version.
    if (!body->contains("apiVersion")) (*body)["apiVersion"] = kind.resource.ApiVersion();
    auto made = clusters.Create(StringField(req, "cluster"), kind.resource, ns, std::move(*body));
    if (!made.ok()) return ToGrpcStatus(made.status());
    SetStringField(resp, "data", made->dump());
    return grpc::Status::OK;
  };
}

Handler UpdateCustom(MemberClusters& clusters, bool namespaced, bool status) {
  return [&clusters, namespaced, status](const CallContext&, const pb::Message& req, pb::Message& resp) -> grpc::Status {
    Kind kind = CustomKind(req, namespaced);
    auto body = ParseData(StringField(req, "data"));
    if (!body.ok()) return ToGrpcStatus(body.status());
    std::string name = StringField(req, "name");
    // Checked before the body is changed, since the name below replaces whatever name the data
    // carries. Update gets no name of its own: the body's metadata is what tells it which object
    // is meant.
    if (auto st = NeedName(name); !st.ok()) return st;
    std::string ns = namespaced ? StringField(req, "namespace") : "";
    (*body)["metadata"]["name"] = name;
    if (namespaced) (*body)["metadata"]["namespace"] = ns;
    auto updated = clusters.Update(StringField(req, "cluster"), kind.resource, ns, std::move(*body), status);
    if (!updated.ok()) return ToGrpcStatus(updated.status());
    SetStringField(resp, "data", updated->dump());
    return grpc::Status::OK;
  };
}

Handler PatchCustom(MemberClusters& clusters) {
  return [&clusters](const CallContext&, const pb::Message& request, pb::Message& resp) -> grpc::Status {
    // The cast ties this handler to PatchCustomResource; registered for a call with another
    // request type it would read the wrong message.
    const auto& req = static_cast<const ext::PatchCustomResourceRequest&>(request);
    if (auto st = NeedName(req.name()); !st.ok()) return st;
    std::string_view type;
    switch (req.patch_type()) {
      case ext::PatchCustomResourceRequest::PATCH_TYPE_JSON: type = k::kJsonPatchType; break;
      case ext::PatchCustomResourceRequest::PATCH_TYPE_MERGE: type = k::kMergePatchType; break;
      case ext::PatchCustomResourceRequest::PATCH_TYPE_STRATEGIC_MERGE: type = k::kStrategicMergePatchType; break;
      case ext::PatchCustomResourceRequest::PATCH_TYPE_APPLY: type = k::kApplyPatchType; break;
      // Catches the unspecified value as well as numbers this enum does not know, so no patch is
      // sent without a type.
      default: return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "patch type is required");
    }
    Kind kind = CustomKind(req, true);
    std::vector<std::string> subresources(req.sub_resources().begin(), req.sub_resources().end());
    auto patched = clusters.Patch(req.cluster(), kind.resource, req.namespace_(), req.name(), type, req.data(), subresources);
    if (!patched.ok()) return ToGrpcStatus(patched.status());
    resp.GetReflection()->SetString(&resp, resp.GetDescriptor()->FindFieldByName("data"), patched->dump());
    return grpc::Status::OK;
  };
}

Handler DeleteCustom(MemberClusters& clusters, bool namespaced) {
  return [&clusters, namespaced](const CallContext&, const pb::Message& req, pb::Message&) -> grpc::Status {
    Kind kind = CustomKind(req, namespaced);
    std::string name = StringField(req, "name");
    if (auto st = NeedName(name); !st.ok()) return st;
    // Stays empty unless the request names one of the three policies, and Delete then gets no
    // policy.
    std::string propagation;
    std::string p = EnumField(req, "deletion_propagation");
    if (p == "DELETION_PROPAGATION_ORPHAN") propagation = "Orphan";
    if (p == "DELETION_PROPAGATION_BACKGROUND") propagation = "Background";
    if (p == "DELETION_PROPAGATION_FOREGROUND") propagation = "Foreground";
    return ToGrpcStatus(clusters.Delete(StringField(req, "cluster"), kind.resource,
                                        namespaced ? StringField(req, "namespace") : "", name, propagation));
  };
}

}  // namespace

// The handlers keep a reference to the clusters, which must therefore outlive the table. The first
// flag given to the makers must fit the call: with false, a namespace is neither read from the
// request nor passed on.
void RegisterApiextensionsMethods(MethodTable& t, MemberClusters& c) {
  const std::string s = "Apiextensions";
  t.AddUntyped(s, "GetCustomResourceDefinition", GetHandler(c, kinds::CustomResourceDefinitions()));
  t.AddUntyped(s, "DeleteCustomResourceDefinition", DeleteHandler(c, kinds::CustomResourceDefinitions()));
  t.AddUntyped(s, "ListClusterCustomResources", ListCustom(c, false));
  t.AddUntyped(s, "GetClusterCustomResourceJSON", GetCustomJSON(c, false));
  t.AddUntyped(s, "CreateClusterCustomResource", CreateCustom(c, false));
  t.AddUntyped(s, "DeleteClusterCustomResource", DeleteCustom(c, false));
  t.AddUntyped(s, "ListCustomResources", ListCustom(c, true));
  t.AddUntyped(s, "GetCustomResourceJSON", GetCustomJSON(c, true));
  t.AddUntyped(s, "CreateCustomResource", CreateCustom(c, true));
  t.AddUntyped(s, "UpdateCustomResource", UpdateCustom(c, true, false));
  t.AddUntyped(s, "PatchCustomResource", PatchCustom(c));
  t.AddUntyped(s, "DeleteCustomResource", DeleteCustom(c, true));
}

}  // namespace vorn::sandbox::quarn
