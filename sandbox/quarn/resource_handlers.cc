/*
 * Builds closures that turn a gRPC request into a call on the member clusters and put the
 * resulting JSON object into the protobuf response. Request fields are read by name, and a failed
 * cluster call ends the handler with its converted status before anything is written to the
 * response. Create, update and patch share WriteObject for the answer, and create and update also
 * share CompleteBody for the input. The closures keep the clusters and the kind by reference, so
 * both must outlive the method table that holds the handlers.
 */
#include "sandbox/quarn/resource_handlers.h"

#include <memory>

#include "pkg/kubeclient/machinery/options.h"
#include "sandbox/quarn/kube_to_proto.h"
#include "sandbox/quarn/list_query.h"

namespace vorn::sandbox::quarn {

namespace pb = google::protobuf;
namespace k = kubeclient;

grpc::Status NeedName(const std::string& name) {
  if (name.empty()) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "resource name may not be empty");
  return grpc::Status::OK;
}

absl::StatusOr<Json> ParseData(const std::string& data) {
  auto j = k::ParseJson(data);
  // Valid JSON that is an array or a scalar is refused too, because the callers go on to set keys
  // in the result.
  if (!j.ok() || !j->is_object()) return absl::InvalidArgumentError("data is not a JSON object");
  return j;
}

std::vector<Json> Items(const Json& list) {
  std::vector<Json> out;
  // The key is tested before it is indexed, since operator[] on a const JSON object must not be
  // given a missing key. An answer of another shape yields an empty list, not an error.
  if (list.is_object() && list.contains("items") && list["items"].is_array()) {
    for (const auto& i : list["items"]) out.push_back(i);
  }
  return out;
}

void KeepSelected(const Json& selector, std::vector<Json>& objects) {
  // Returning true drops the object. With selector {app: web, tier: db}, labels {app: web} are
  // dropped because tier is missing, while {app: web, tier: db, x: y} stay, as extra labels do not
  // matter.
  std::erase_if(objects, [&](const Json& o) {
    if (!selector.is_object() || selector.empty()) return true;
    const Json& labels = o.contains("metadata") ? o["metadata"].value("labels", Json::object()) : Json::object();
    for (auto it = selector.begin(); it != selector.end(); ++it) {
      if (!labels.contains(it.key()) || labels[it.key()] != it.value()) return true;
    }
    return false;
  });
}

bool OwnedBy(const Json& object, const std::string& kind, const std::string& name) {
  if (!object.contains("metadata")) return false;
  for (const auto& ref : object["metadata"].value("ownerReferences", Json::array())) {
    // An owner matches by kind and name together; its uid and apiVersion are not compared.
    if (ref.value("kind", "") == kind && ref.value("name", "") == name) return true;
  }
  return false;
}

void WriteObject(const Kind& kind, const std::string& cluster, const Json& object, pb::Message& response) {
  if (SetStringField(response, "data", object.dump())) return;
  const pb::Descriptor* d = response.GetDescriptor();
  // A "metadata" field marks the response as the kind's own message. This test has to come before
  // the loop below, which could otherwise take the metadata field itself for the wrapped object.
  if (d->FindFieldByName("metadata")) {
    ToQuarn(kind, cluster, object, response);
    return;
  }
  // Takes the first singular message field in declaration order; a response without one is left as
  // it was.
  for (int i = 0; i < d->field_count(); ++i) {
    const pb::FieldDescriptor* f = d->field(i);
    if (f->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE && !f->is_repeated()) {
      ToQuarn(kind, cluster, object, *response.GetReflection()->MutableMessage(&response, f));
      return;
    }
  }
}

namespace {

// The body of a create or update, completed with the kind and the request's
// namespace and name.
Json CompleteBody(const Kind& kind, Json body, const std::string& ns, const std::string& name) {
  // The body's own apiVersion and kind win, but a namespace or name from the request overrides the
  // body's. With body namespace "a", request namespace "b" gives "b" and an empty one leaves "a".
  // Metadata is made an object first, so that it can be written here and read by the callers.
  if (!body.contains("apiVersion")) body["apiVersion"] = kind.resource.ApiVersion();
  if (!body.contains("kind")) body["kind"] = kind.resource.kind;
  if (!body.contains("metadata") || !body["metadata"].is_object()) body["metadata"] = Json::object();
  if (kind.resource.namespaced && !ns.empty()) body["metadata"]["namespace"] = ns;
  if (!name.empty()) body["metadata"]["name"] = name;
  return body;
}

std::string NamespaceOf(const Json& body) {
  return body.contains("metadata") ? body["metadata"].value("namespace", std::string()) : "";
}

}  // namespace

Handler ListHandler(MemberClusters& clusters, const Kind& kind, ListOptions options) {
  return [&clusters, &kind, options](const CallContext&, const pb::Message& req, pb::Message& resp) -> grpc::Status {
    ListQuery q = ReadListQuery(req);
    std::string ns = options.namespace_field.empty() ? "" : StringField(req, options.namespace_field);
    auto list = clusters.List(q.cluster, kind.resource, ns, q.label_selector, q.field_selector);
    if (!list.ok()) return ToGrpcStatus(list.status());
    std::vector<Json> objects = Items(*list);
    // The pre-filter sees the raw JSON of the whole listing, and its error fails the call.
    if (options.pre) {
      if (auto st = options.pre(req, objects); !st.ok()) return ToGrpcStatus(st);
    }
    // Sorting happens on the JSON; the conversion below keeps that order, so the pages follow it.
    FilterAndSort(q, objects);
    const pb::FieldDescriptor* items_field = resp.GetDescriptor()->FindFieldByName("items");
    std::vector<std::unique_ptr<pb::Message>> converted;
    for (const auto& o : objects) {
      // Each item is made by the response's own message factory, so its type fits the field it is
      // added to later. The response type therefore needs a repeated message field named "items".
      std::unique_ptr<pb::Message> item(
          resp.GetReflection()->GetMessageFactory()->GetPrototype(items_field->message_type())->New());
      ToQuarn(kind, q.cluster, o, *item);
      if (!options.post || options.post(req, *item)) converted.push_back(std::move(item));
    }
    int64_t begin = 0, end = 0;
    // Bounds and pagination are computed after both filters, so the total counts only the items
    // that were kept. If 10 objects are listed and the post-filter drops 3, the total is 7.
    PageBounds(static_cast<int64_t>(converted.size()), q.page, q.page_size, &begin, &end);
    ::quarn::io::api::types::Pagination page = MakePagination(static_cast<int64_t>(converted.size()), q.page, q.page_size);
    // release() hands the item to the response, which then owns it. Items outside the page stay in
    // the vector and are freed with it.
    for (int64_t i = begin; i < end; ++i) resp.GetReflection()->AddAllocatedMessage(&resp, items_field, converted[i].release());
    if (pb::Message* p = MutableMessageField(resp, "pagination")) p->CopyFrom(page);
    return grpc::Status::OK;
  };
}

Handler GetHandler(MemberClusters& clusters, const Kind& kind, std::string name_field) {
  return [&clusters, &kind, name_field](const CallContext&, const pb::Message& req, pb::Message& resp) -> grpc::Status {
    std::string cluster = StringField(req, "cluster");
    std::string name = StringField(req, name_field);
    // An empty name is refused here, before the cluster is asked.
    if (auto st = NeedName(name); !st.ok()) return st;
    auto obj = clusters.Get(cluster, kind.resource, StringField(req, "namespace"), name);
    if (!obj.ok()) return ToGrpcStatus(obj.status());
    ToQuarn(kind, cluster, *obj, resp);
    return grpc::Status::OK;
  };
}

Handler GetJSONHandler(MemberClusters& clusters, const Kind& kind) {
  return [&clusters, &kind](const CallContext&, const pb::Message& req, pb::Message& resp) -> grpc::Status {
    std::string name = StringField(req, "name");
    if (auto st = NeedName(name); !st.ok()) return st;
    auto obj = clusters.Get(StringField(req, "cluster"), kind.resource, StringField(req, "namespace"), name);
    if (!obj.ok()) return ToGrpcStatus(obj.status());
    SetStringField(resp, "data", obj->dump());
    return grpc::Status::OK;
  };
}

Handler CreateJSONHandler(MemberClusters& clusters, const Kind& kind) {
  return [&clusters, &kind](const CallContext&, const pb::Message& req, pb::Message& resp) -> grpc::Status {
    auto body = ParseData(StringField(req, "data"));
    if (!body.ok()) return ToGrpcStatus(body.status());
    std::string cluster = StringField(req, "cluster");
    // No name is passed, so the one in the body stands and is not checked here.
    Json full = CompleteBody(kind, std::move(*body), StringField(req, "namespace"), "");
    std::string ns = NamespaceOf(full);
    // With no namespace in either the request or the body, a namespaced object goes to "default".
    // It is also written into the body, so that the body and the namespace argument agree.
    if (kind.resource.namespaced && ns.empty()) ns = "default";
    if (kind.resource.namespaced) full["metadata"]["namespace"] = ns;
    auto made = clusters.Create(cluster, kind.resource, ns, std::move(full));
    if (!made.ok()) return ToGrpcStatus(made.status());
    WriteObject(kind, cluster, *made, resp);
    return grpc::Status::OK;
  };
}

Handler UpdateJSONHandler(MemberClusters& clusters, const Kind& kind) {
  return [&clusters, &kind](const CallContext&, const pb::Message& req, pb::Message& resp) -> grpc::Status {
    auto body = ParseData(StringField(req, "data"));
    if (!body.ok()) return ToGrpcStatus(body.status());
    std::string cluster = StringField(req, "cluster");
    std::string name = StringField(req, "name");
    Json full = CompleteBody(kind, std::move(*body), StringField(req, "namespace"), name);
    // Checked after completion because the name may come from the request or, if that is empty,
    // from the body.
    if (auto st = NeedName(full["metadata"].value("name", "")); !st.ok()) return st;
    std::string ns = NamespaceOf(full);
    auto updated = clusters.Update(cluster, kind.resource, ns, std::move(full));
    if (!updated.ok()) return ToGrpcStatus(updated.status());
    WriteObject(kind, cluster, *updated, resp);
    return grpc::Status::OK;
  };
}

Handler PatchJSONHandler(MemberClusters& clusters, const Kind& kind) {
  return [&clusters, &kind](const CallContext&, const pb::Message& req, pb::Message& resp) -> grpc::Status {
    std::string name = StringField(req, "name");
    if (auto st = NeedName(name); !st.ok()) return st;
    std::string cluster = StringField(req, "cluster");
    // The patch text goes on as received, without passing through ParseData, so judging its
    // content is left to the call.
    auto patched = clusters.Patch(cluster, kind.resource, StringField(req, "namespace"), name, k::kMergePatchType,
                                  StringField(req, "data"));
    if (!patched.ok()) return ToGrpcStatus(patched.status());
    WriteObject(kind, cluster, *patched, resp);
    return grpc::Status::OK;
  };
}

Handler DeleteHandler(MemberClusters& clusters, const Kind& kind) {
  return [&clusters, &kind](const CallContext&, const pb::Message& req, pb::Message&) -> grpc::Status {
    std::string name = StringField(req, "name");
    if (auto st = NeedName(name); !st.ok()) return st;
    // The status of the deletion is the whole answer; the response message stays empty.
    return ToGrpcStatus(clusters.Delete(StringField(req, "cluster"), kind.resource, StringField(req, "namespace"), name));
  };
}

}  // namespace vorn::sandbox::quarn
