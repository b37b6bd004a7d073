/*
 * Converts a partly filled audit record and checks both sides of the mapping: what was set
 * arrives, and what was not set stays without a value. The JSON form is checked too, since absent
 * parts are still written there.
 */
#include "pkg/integration/ombrix/audit_sink.h"

#include <gtest/gtest.h>

#include "ombrix.io/api/auditsdk/v1alpha1/audit_json.h"

namespace vorn::integration::ombrix {
namespace {

TEST(AuditSDKSink, KeepsWhatTheCallAuditFilled) {
  domainobj::audit::Audit r;
  r.request_uri = "/apis/vorn.io/v1alpha1/edgeunits";
  r.verb = "create";
  r.object_ref = domainobj::audit::ObjectRef{"u1", "edgeunits", "ns", "vorn.io", "v1alpha1"};
  r.response_status.code = 403;
  r.response_status.reason = "forbidden";
  r.cluster_name = "c1";
  // Passed as a copy, so r keeps its strings for the comparison below.
  auto out = ToAuditSDKRecord(r);
  EXPECT_EQ(out.request_uri, r.request_uri);
  EXPECT_EQ(out.object_ref.namespace_, "ns");
  EXPECT_EQ(out.response_status.code, 403);
  EXPECT_FALSE(out.response_status.metadata.has_value());
  EXPECT_FALSE(out.request_received_timestamp.has_value());
  EXPECT_FALSE(out.source_ips.has_value());
  const std::string line = ::ombrix::api::auditsdk::v1alpha1::AuditJSON(out);
  // No impersonated user was set, yet the key appears with an empty name and null groups.
  EXPECT_NE(line.find(R"("impersonatedUser":{"username":"","groups":null})"), std::string::npos);
  EXPECT_NE(line.find(R"("responseStatus":{"metadata":null,"status":"","reason":"forbidden","code":403})"),
            std::string::npos);
}

}  // namespace
}  // namespace vorn::integration::ombrix
