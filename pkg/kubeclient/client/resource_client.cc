/*
 * Turns operations on one resource into REST requests and hands them to a shared RESTClient. Each
 * operation starts from Base, which fills in the verb, namespace and resource, then adds a name,
 * query, body or time limit as needed. Path building, name checks, rate limiting and error replies
 * are left to the RESTClient. The methods are const and keep no state between calls.
 */
#include "pkg/kubeclient/client/resource_client.h"

namespace vorn::kubeclient::inline client {
namespace {

// An unset, zero or negative value gives zero, which makes RESTClient::Do fall back to the
// configured timeout. A value of 30 gives 30000 ms, which the URL carries as "timeout=30s".
std::chrono::milliseconds TimeoutOf(const ListOptions& o) {
  if (o.timeout_seconds && *o.timeout_seconds > 0) return std::chrono::seconds(*o.timeout_seconds);
  return std::chrono::milliseconds(0);
}

}  // namespace

// namespaced_ is declared before ns_ in the class, so it is already set when the ns_ initializer
// reads it.
ResourceClient::ResourceClient(std::shared_ptr<RESTClient> rest, std::string resource, bool namespaced, std::string ns)
    : rest_(std::move(rest)), resource_(std::move(resource)), namespaced_(namespaced), ns_(namespaced_ ? std::move(ns) : "") {}

RestRequest ResourceClient::Base(std::string verb) const {
  RestRequest r;
  r.verb = std::move(verb);
  r.namespace_ = ns_;
  r.resource = resource_;
  return r;
}

// Gives an empty text when metadata or a string name is absent. Update and UpdateStatus still set
// it as the request's name, so RESTClient::URL refuses the call before anything is sent.
std::string ResourceClient::NameOf(const Json& body) {
  if (auto m = body.find("metadata"); m != body.end() && m->is_object()) {
    if (auto n = m->find("name"); n != m->end() && n->is_string()) return n->get<std::string>();
  }
  return "";
}

absl::StatusOr<Json> ResourceClient::Get(const Context& ctx, const std::string& name, const GetOptions& opts) const {
  RestRequest r = Base("GET");
  r.name = name;
  r.params = ToQuery(opts);
  return rest_->DoJson(ctx, r);
}

absl::StatusOr<Json> ResourceClient::List(const Context& ctx, const ListOptions& opts) const {
  RestRequest r = Base("GET");
  r.params = ToQuery(opts);
  r.timeout = TimeoutOf(opts);
  return rest_->DoJson(ctx, r);
}

// opts is taken by value, so setting the flag leaves the caller's options unchanged.
absl::StatusOr<std::unique_ptr<WatchStream>> ResourceClient::Watch(const Context& ctx, ListOptions opts) const {
  opts.watch = true;
  RestRequest r = Base("GET");
  r.params = ToQuery(opts);
  r.timeout = TimeoutOf(opts);
  return rest_->Watch(ctx, r);
}

absl::StatusOr<Json> ResourceClient::Create(const Context& ctx, const Json& body, const CreateOptions& opts) const {
  RestRequest r = Base("POST");
  r.params = ToQuery(opts);
  r.body = DumpJson(body);
  return rest_->DoJson(ctx, r);
}

absl::StatusOr<Json> ResourceClient::Update(const Context& ctx, const Json& body, const UpdateOptions& opts) const {
  RestRequest r = Base("PUT");
  r.name = NameOf(body);
  r.params = ToQuery(opts);
  r.body = DumpJson(body);
  return rest_->DoJson(ctx, r);
}

absl::StatusOr<Json> ResourceClient::UpdateStatus(const Context& ctx, const Json& body, const UpdateOptions& opts) const {
  RestRequest r = Base("PUT");
  r.name = NameOf(body);
  r.subresources = {"status"};
  r.params = ToQuery(opts);
  r.body = DumpJson(body);
  return rest_->DoJson(ctx, r);
}

// The options travel in the body, not the query. Do is used instead of DoJson because the reply is
// dropped, and an empty success reply must not become an error.
absl::Status ResourceClient::Delete(const Context& ctx, const std::string& name, const DeleteOptions& opts) const {
  RestRequest r = Base("DELETE");
  r.name = name;
  r.body = DumpJson(DeleteOptionsBody(opts, rest_->group_version().String()));
  return rest_->Do(ctx, r).status();
}

// No name is set, so the path ends at the resource; list_opts goes into the query and opts into
// the body.
absl::Status ResourceClient::DeleteCollection(const Context& ctx, const DeleteOptions& opts,
                                              const ListOptions& list_opts) const {
  RestRequest r = Base("DELETE");
  r.params = ToQuery(list_opts);
  r.timeout = TimeoutOf(list_opts);
  r.body = DumpJson(DeleteOptionsBody(opts, rest_->group_version().String()));
  return rest_->Do(ctx, r).status();
}

absl::StatusOr<Json> ResourceClient::Patch(const Context& ctx, const std::string& name, std::string_view patch_type,
                                           std::string data, const PatchOptions& opts,
                                           const std::vector<std::string>& subresources) const {
  RestRequest r = Base("PATCH");
  r.name = name;
  r.subresources = subresources;
  r.params = ToQuery(opts);
  r.body = std::move(data);
  // The patch type is sent as Content-Type, replacing the connection's default for this request.
  r.content_type = std::string(patch_type);
  return rest_->DoJson(ctx, r);
}

}  // namespace vorn::kubeclient::client
