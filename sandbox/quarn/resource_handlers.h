// Handlers that serve a method from one kind of member-cluster object. They
// read the request's common fields by name ("cluster", "namespace", "name",
// "data", paging and filters), so one handler serves every method of its
// shape.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <google/protobuf/message.h>

#include "sandbox/quarn/kinds.h"
#include "sandbox/quarn/member_clusters.h"
#include "sandbox/quarn/method_table.h"

namespace vorn::sandbox::quarn {

// Narrows the listed objects before they are converted; may read the cluster.
using PreFilter = std::function<absl::Status(const google::protobuf::Message& request, std::vector<Json>& objects)>;
// Keeps a converted item.
using PostFilter = std::function<bool(const google::protobuf::Message& request, const google::protobuf::Message& item)>;

struct ListOptions {
  PreFilter pre;
  PostFilter post;
  // Request field that names the namespace; "" lists every namespace.
  std::string namespace_field = "namespace";
};

Handler ListHandler(MemberClusters& clusters, const Kind& kind, ListOptions options = {});
// name_field: the request field that names the object.
Handler GetHandler(MemberClusters& clusters, const Kind& kind, std::string name_field = "name");
Handler GetJSONHandler(MemberClusters& clusters, const Kind& kind);
Handler CreateJSONHandler(MemberClusters& clusters, const Kind& kind);
Handler UpdateJSONHandler(MemberClusters& clusters, const Kind& kind);
// A JSON merge patch from the request's "data".
Handler PatchJSONHandler(MemberClusters& clusters, const Kind& kind);
Handler DeleteHandler(MemberClusters& clusters, const Kind& kind);

// Shared pieces.
grpc::Status NeedName(const std::string& name);
absl::StatusOr<Json> ParseData(const std::string& data);
// Writes the object into the response: its JSON into a "data" text field, or
// the kind's message into the response itself or its one message field.
void WriteObject(const Kind& kind, const std::string& cluster, const Json& object, google::protobuf::Message& response);
// The objects of a Kubernetes list answer.
std::vector<Json> Items(const Json& list);
// Objects whose labels match the selector map (matchLabels or a Service's
// selector); an empty selector matches nothing, as for Services.
void KeepSelected(const Json& selector, std::vector<Json>& objects);
bool OwnedBy(const Json& object, const std::string& kind, const std::string& name);

}  // namespace vorn::sandbox::quarn
