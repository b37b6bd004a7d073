/*
 * Supplies canned answers for batch service tests without a cluster. BatchStand seeds one edge
 * unit and its token Secret, and Deps() hands the same stub objects to the service under test, so
 * a test can change answers or read counters after the service is built. Custom-resource calls
 * share Answer(), which counts the call and picks between failure and data.
 */
#include "pkg/portune/biz/batchnode/testing/batch_stubs.h"

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"

namespace vorn::portune::biz::batchnode::testing {

absl::StatusOr<std::shared_ptr<const EdgeUnit>> StubUnits::Get(const std::string& name) const {
  auto it = units_.find(name);
  // An unknown name gives an OK status holding a null pointer, not an error, so code using this
  // stub has to handle null.
  return it == units_.end() ? nullptr : it->second;
}

absl::Status StubObjects::Answer(std::string* out) {
  // Counted before the failure test, so a refused call still shows in `calls`; `out` is left
  // untouched on failure.
  ++calls;
  if (!failure.ok()) return failure;
  *out = data;
  return absl::OkStatus();
}

absl::Status StubObjects::ListCustomResources(utils::grpc::ClientCall*, const ext::ListCustomResourcesRequest& req,
                                              ext::ListCustomResourcesResponse* resp) {
  // Recorded before Answer(), so a test can inspect the request even when the call is set to fail.
  last_list = req;
  std::string item;
  auto st = Answer(&item);
  if (!st.ok()) return st;
  resp->add_items()->set_data(item);
  resp->mutable_pagination()->set_total(1);
  return st;
}

absl::Status StubObjects::GetCustomResourceJSON(utils::grpc::ClientCall*, const ext::GetCustomResourceJSONRequest&,
                                                ext::GetCustomResourceJSONResponse* resp) {
  return Answer(resp->mutable_data());
}

absl::Status StubObjects::CreateCustomResource(utils::grpc::ClientCall*, const ext::CreateCustomResourceRequest& req,
                                               ext::CreateCustomResourceResponse* resp) {
  // Kept even when the create fails, and overwritten by the next create or update.
  last_written = req.data();
  return Answer(resp->mutable_data());
}

absl::Status StubObjects::UpdateCustomResource(utils::grpc::ClientCall*, const ext::UpdateCustomResourceRequest& req,
                                               ext::UpdateCustomResourceResponse* resp) {
  last_written = req.data();
  return Answer(resp->mutable_data());
}

absl::Status StubObjects::DeleteCustomResource(utils::grpc::ClientCall*, const ext::DeleteCustomResourceRequest&,
                                               google::protobuf::Empty*) {
  // A delete has no body to return, but still goes through Answer() to be counted and to honour
  // `failure`.
  std::string ignored;
  return Answer(&ignored);
}

absl::Status StubCore::GetSecret(utils::grpc::ClientCall*, const core::GetSecretRequest& req, core::Secret* resp) {
  ++calls;
  auto it = secrets.find(absl::StrCat(req.namespace_(), "/", req.name()));
  if (it == secrets.end()) return absl::Status(absl::StatusCode::kNotFound, "secret not found");
  *resp = it->second;
  return absl::OkStatus();
}

absl::Status StubCore::GetNode(utils::grpc::ClientCall*, const core::GetNodeRequest&, core::Node*) {
  ++calls;
  // The node is not filled in, so an OK `node_status` yields the response as the caller passed it.
  return node_status;
}

std::string TestToken() {
  std::string payload;
  // The web-safe escape leaves off padding, which the loop below restores up to a multiple of
  // four. This 18-byte payload encodes to 24 characters and needs none; a payload of another
  // length could.
  absl::WebSafeBase64Escape(R"({"exp":1740787200})", &payload);
  while (payload.size() % 4 != 0) payload.push_back('=');
  return absl::StrCat("0f1e2d.eyJhbGciOiJIUzI1NiJ9.", payload, ".c2lnbmF0dXJl");
}

EdgeUnit TestUnit() {
  EdgeUnit unit;
  unit.metadata.name = "unit-a";
  unit.spec.cluster_ref = "edge-9";
  unit.spec.kubeedge_version = "v1.17.0";
  auto& p = unit.spec.cloud_core_protocol;
  p.cloudcore_host = "10.0.0.1,10.0.0.2";
  p.websocket_port = 10000;
  p.quic_port = 10001;
  p.http_server_port = 10002;
  p.cloud_stream_port = 10003;
  p.tunnel_port = 10004;
  return unit;
}

BatchStand::BatchStand() {
  // The member initialisers have already created the stubs by the time this body runs.
  units->Put(TestUnit());
  core::Secret token;
  (*token.mutable_data())["tokendata"] = absl::Base64Escape(TestToken());
  // The key must match the "<namespace>/<name>" form that GetSecret builds.
  core->secrets["kubeedge/tokensecret"] = token;
}

BatchServiceDeps BatchStand::Deps() const {
  // The stubs are shared, but `properties` is copied here: set it before calling Deps(), as later
  // changes do not reach the returned set.
  return BatchServiceDeps{
      .ext = objects,
      .core = core,
      .edgeunit_informer = units,
      .wscli = workspaces,
      .properties = [p = properties]() -> absl::StatusOr<Properties> { return p; },
  };
}

}  // namespace vorn::portune::biz::batchnode::testing
