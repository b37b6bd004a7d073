/*
 * Checks the call audit from its parts up to whole calls. The first tests feed method names and
 * requests straight to the parsing helpers. The fixture tests then build a CallPipeline around a
 * fake sink, send calls through it and compare the records the sink has gathered. Each fixture
 * test must call Serve before Call, because the pipeline does not exist until then.
 */
#include "pkg/portune/grpcserver/interceptor/auditlog/interceptor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/portune/grpcserver/interceptor/auditlog/full_method.h"
#include "pkg/portune/grpcserver/interceptor/auditlog/request_values.h"
#include "pkg/portune/grpcserver/testdata/fixture_service.h"

namespace vorn::portune::grpcserver::interceptor::auditlog {
namespace {

using ::testing::IsEmpty;
using namespace testfixture;
using domainobj::audit::Audit;

// Method names are appended to this, so the records' default object has group "fixture", version
// "v1alpha1" and resource "NodeGroups".
constexpr const char* kNodeGroups = "/vorn.io.api.fixture.v1alpha1.NodeGroups/";

// Puts each name through both ParseFullMethod and ParsedVerb. The two must agree, because the
// interceptor skips a call on the word of ParsedVerb alone, before the full parse could report
// anything.
TEST(ParseFullMethodTest, Cases) {
  struct Case {
    std::string full_method;
    std::string want;  // "group version resource verb" or the error
  };
  // The failures differ in how far the parse gets: a foreign prefix is reported with the whole
  // name, a second slash with the prefix already cut off, and a service part that does not split
  // into exactly three pieces (two in system.Constants, four in a.b.c.d) as a bad gvr.
  const Case cases[] = {
      {"/vorn.io.api.core.v1alpha1.NodeGroups/CreateNodeGroup", "core v1alpha1 NodeGroups CreateNodeGroup"},
      {"", "full method is empty"},
      {"/other.pkg.v1.Svc/Create", "unknown full method /other.pkg.v1.Svc/Create of cutting"},
      {"/vorn.io.api.core.v1alpha1.NodeGroups/A/B", "unknown full method core.v1alpha1.NodeGroups/A/B of cutting"},
      {"/vorn.io.api.system.Constants/Get", "unknow gvr system.Constants"},
      {"/vorn.io.api.a.b.c.d/Get", "unknow gvr a.b.c.d"},
      {"/x.y.Z/Get", "unknown full method /x.y.Z/Get of cutting"},
  };
  for (const auto& c : cases) {
    auto got = ParseFullMethod(c.full_method);
    // Success and failure are folded into one string, so a case that fails where it should parse
    // shows its error text in the mismatch.
    const std::string text = got.ok() ? got->group + " " + got->version + " " + got->resource + " " + got->verb
                                      : std::string(got.status().message());
    EXPECT_EQ(text, c.want) << c.full_method;
    // Read in place, the verb is the same, and fails where the parse does.
    const auto verb = ParsedVerb(c.full_method);
    EXPECT_EQ(verb.has_value(), got.ok()) << c.full_method;
    // Both are tested again because EXPECT_EQ above does not stop the test, and reading an empty
    // verb or a failed result would be an error of its own.
    if (verb && got.ok()) {
      EXPECT_EQ(*verb, got->verb) << c.full_method;
    }
  }
  // The match is on leading letters and not on whole words, so "DELETEx" counts as well as a bare
  // "set".
  for (const char* verb : {"CreateNodeGroup", "UpdateNode", "Delete", "set", "SetLabels", "DELETEx"}) {
    EXPECT_TRUE(MatchVerbPrefix(verb)) << verb;
  }
  // BatchDeleteNodeGroups holds "Delete" but does not begin with it, so such a method is audited
  // only when its service sets an override verb. The empty verb must not match either.
  for (const char* verb : {"ListNodeGroups", "BatchDeleteNodeGroups", "PatchService", "CordonNode", ""}) {
    EXPECT_FALSE(MatchVerbPrefix(verb)) << verb;
  }
}

// Walks through the sources a value can come from: metadata, the request's own fields, and the
// defaults when neither has one.
TEST(GetValuesFromRequestTest, MetadataNameAndOwnNamespace) {
  fixture::UpdateNodeGroupRequest both;
  both.mutable_metadata()->set_name("g1");
  both.mutable_metadata()->set_namespace_("x");
  both.set_namespace_("y");
  // The name comes from the metadata, but the request's own namespace "y" replaces the metadata's
  // "x"; with no cluster set the result is "-".
  auto v = GetValuesFromRequest(both);
  EXPECT_EQ(v.name, "g1");
  EXPECT_EQ(v.namespace_name, "y");
  EXPECT_EQ(v.cluster, "-");

  fixture::CreateNodeGroupRequest meta_only;  // metadata unset, no own namespace field
  meta_only.set_cluster("c1");
  v = GetValuesFromRequest(meta_only);
  EXPECT_EQ(v.name, "");
  EXPECT_EQ(v.cluster, "c1");

  // With a name of its own and no metadata to read, the request itself supplies the name.
  fixture::UpdateNodeRequest own_name;
  own_name.set_name("n1");
  v = GetValuesFromRequest(own_name);
  EXPECT_EQ(v.name, "n1");
  EXPECT_EQ(v.namespace_name, "");

  fixture::SetNodeLabelsRequest not_text;  // a "cluster" that is no text reads as none
  not_text.set_cluster(7);
  EXPECT_EQ(GetValuesFromRequest(not_text).cluster, "-");
}

// Holds the sink outside the pipeline, so that a test can read the records after its calls; both
// keep it alive through the shared pointer.
class AuditInterceptorTest : public ::testing::Test {
 protected:
  void Serve(bool enable) {
    pipeline_ = std::make_unique<CallPipeline>(
        PipelineOptions{.enable_audit = enable, .audit_sink = sink_, .validator = {}, .authorizer = nullptr});
    RegisterFixture(pipeline_->Registry(), std::make_shared<FixtureHandlers>());
    pipeline_->StartServing();
  }

  // Sends one call in a context of its own and keeps only its status. The origin stays at its
  // default: with the null authorizer given in Serve, a call marked as coming from the network
  // would be refused as Unauthenticated before the audit.
  absl::Status Call(const std::string& method, const google::protobuf::Message& request,
                    domainobj::keys::CallMetadata md = {}) {
    domainobj::keys::CallContext ctx;
    ctx.full_method = std::string(kNodeGroups) + method;
    ctx.metadata = std::move(md);
    return pipeline_->Call(ctx, request).status();
  }

  // Strips the sink's entries down to the audit records, keeping their order, since the tests
  // match records to calls by index.
  std::vector<Audit> Records() {
    std::vector<Audit> out;
    for (auto& w : sink_->Records()) out.push_back(w.record);
    return out;
  }

  std::shared_ptr<FakeAuditSink> sink_ = std::make_shared<FakeAuditSink>();
  std::unique_ptr<CallPipeline> pipeline_;
};

// Follows one create through every field: object name and namespace from the metadata, group,
// version and resource from the method name, and the URI from the "api-path" metadata.
TEST_F(AuditInterceptorTest, SuccessfulCreate) {
  Serve(true);
  fixture::CreateNodeGroupRequest request;
  request.mutable_metadata()->set_name("g1");
  request.mutable_metadata()->set_namespace_("ns1");
  request.set_cluster("c1");
  // Taken before the call, so that together with the clock read afterwards it brackets the
  // received timestamp without needing a fixed clock.
  const auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(Call("CreateNodeGroup", request, {{"api-path", "/apis/fixture.vorn.io/v1alpha1/nodegroups"}}).ok());
  const auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  const Audit& r = records[0];
  EXPECT_EQ(r.request_uri, "/apis/fixture.vorn.io/v1alpha1/nodegroups");
  EXPECT_EQ(r.verb, "CreateNodeGroup");
  ASSERT_TRUE(r.object_ref.has_value());
  EXPECT_EQ(r.object_ref->name, "g1");
  EXPECT_EQ(r.object_ref->resource, "NodeGroups");
  EXPECT_EQ(r.object_ref->namespace_name, "ns1");
  EXPECT_EQ(r.object_ref->api_group, "fixture");
  EXPECT_EQ(r.object_ref->api_version, "v1alpha1");
  EXPECT_EQ(r.response_status.code, 200);
  EXPECT_EQ(r.response_status.reason, "");
  EXPECT_THAT(r.response_status.metadata, IsEmpty());
  EXPECT_EQ(r.response_status.status, "");
  EXPECT_EQ(r.cluster_name, "c1");
  EXPECT_GE(r.request_received_timestamp, before);
  EXPECT_LE(r.request_received_timestamp, std::chrono::system_clock::now());
  // The sender fills the rest.
  EXPECT_EQ(r.kind, "");
  EXPECT_EQ(r.audit_id, "");
}

// A handler's error does not suppress the record: NotFound becomes code 404 and the status message
// becomes the reason.
TEST_F(AuditInterceptorTest, FailedUpdateCarriesTheStatus) {
  Serve(true);
  fixture::UpdateNodeRequest request;
  request.set_name("n1");
  EXPECT_EQ(Call("UpdateNode", request).code(), absl::StatusCode::kNotFound);
  const auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].request_uri, std::string(kNodeGroups) + "UpdateNode");  // no api-path
  EXPECT_EQ(records[0].verb, "UpdateNode");
  EXPECT_EQ(records[0].object_ref->name, "n1");
  EXPECT_EQ(records[0].response_status.code, 404);
  EXPECT_EQ(records[0].response_status.reason, "node n1 not found");
  EXPECT_EQ(records[0].cluster_name, "-");
}

// The verb BatchDeleteNodeGroups matches no prefix, so the one record here proves that the
// service's override reached the interceptor.
TEST_F(AuditInterceptorTest, BatchDeleteUsesTheOverrideRecord) {
  Serve(true);
  common::BatchResourceRequest request;
  request.set_cluster("c9");
  request.add_datalist()->set_id("a");
  request.add_datalist()->set_id("missing");
  ASSERT_TRUE(Call("BatchDeleteNodeGroups", request).ok());
  const auto records = Records();
  ASSERT_EQ(records.size(), 1u);  // audited only through its override
  const Audit& r = records[0];
  EXPECT_EQ(r.verb, "BatchDelete");
  // The object is taken whole from the override: both ids are joined in one name, and the resource
  // is "nodegroups" where the method name would have given "NodeGroups".
  EXPECT_EQ(r.object_ref->name, "a,missing");
  EXPECT_EQ(r.object_ref->resource, "nodegroups");
  EXPECT_EQ(r.object_ref->namespace_name, "");
  EXPECT_EQ(r.object_ref->api_group, "apps.kubeedge.io");
  EXPECT_EQ(r.object_ref->api_version, "apps.kubeedge.io/v1alpha1");
  EXPECT_EQ(r.response_status.code, 200);
  EXPECT_EQ(r.cluster_name, "c9");
}

// Four calls give three records: the list is left out, while the two failing calls are kept. The
// handler's panic reaches the audit as an Internal status, so it is recorded like any other error.
TEST_F(AuditInterceptorTest, WhichCallsAreAudited) {
  Serve(true);
  fixture::ListNodeGroupsRequest list;
  fixture::SetNodeLabelsRequest set;
  fixture::UpdateNodeGroupRequest panic;
  panic.mutable_metadata()->set_name("panic");
  fixture::UpdateNodeGroupRequest del;
  ASSERT_TRUE(Call("ListNodeGroups", list).ok());
  ASSERT_TRUE(Call("SetNodeLabels", set).ok());
  EXPECT_EQ(Call("UpdateNodeGroup", panic).code(), absl::StatusCode::kInternal);
  EXPECT_EQ(Call("DeleteNodeGroup", del).code(), absl::StatusCode::kUnimplemented);
  const auto records = Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].verb, "SetNodeLabels");
  EXPECT_EQ(records[1].verb, "UpdateNodeGroup");
  EXPECT_EQ(records[1].response_status.code, 500);
  EXPECT_EQ(records[1].response_status.reason, "runtime error: index out of range [3] with length 3");
  EXPECT_EQ(records[2].verb, "DeleteNodeGroup");
  EXPECT_EQ(records[2].response_status.code, 501);
}

// With auditing on, both calls would leave a record, the batch through its override and the create
// through its prefix. The batch must still succeed here, which shows the service can work with the
// override record while auditing is off.
TEST_F(AuditInterceptorTest, DisabledWritesNothingButOverridesStillWork) {
  Serve(false);
  common::BatchResourceRequest batch;
  batch.add_datalist()->set_id("a");
  fixture::CreateNodeGroupRequest create;
  create.set_cluster("c1");
  EXPECT_TRUE(Call("BatchDeleteNodeGroups", batch).ok());
  EXPECT_TRUE(Call("CreateNodeGroup", create).ok());
  EXPECT_THAT(Records(), IsEmpty());
}

}  // namespace
}  // namespace vorn::portune::grpcserver::interceptor::auditlog
