// The batch services as registered: their order in each file and the order
// of their methods, which the audit records and the route table follow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "google/protobuf/descriptor.h"

namespace vorn::api::batch {
namespace {

using google::protobuf::DescriptorPool;

// Turns a service into one string per method, in declaration order: the method name, the request's
// short name in brackets, then the response's full name, as in
// "Delete(GetBatchNodeRequest)google.protobuf.Empty". Because the request appears without its
// package, a request type of the same name from another package would not be noticed.
std::vector<std::string> Methods(const std::string& service) {
  // The generated pool knows the proto files whose generated code is linked into the binary. A
  // service missing from the link is therefore reported as null, just like a misspelt name.
  const auto* s = DescriptorPool::generated_pool()->FindServiceByName(service);
  // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
  // function that returns a vector. The null check below then yields an empty list, and the
  // caller's comparison fails instead of crashing.
  EXPECT_NE(s, nullptr) << service;
  std::vector<std::string> out;
  if (s == nullptr) return out;
  for (int i = 0; i < s->method_count(); ++i) {
    const auto* m = s->method(i);
    out.push_back(m->name() + "(" + m->input_type()->name() + ")" + m->output_type()->full_name());
  }
  return out;
}

TEST(BatchServices, FilesHoldTheirServicesInOrder) {
  // Paths are the names under which the files were registered, relative to the proto root. The
  // order differs between the versions: EdgeApp comes first in v1alpha1 and last in v1alpha2.
  for (const auto& [path, services] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"batch/v1alpha1/rpc.proto", {"EdgeApp", "BatchNodes", "SingleJoinConfigs", "NodeUpgradeJobs", "ImagePrePullJobs"}},
           {"batch/v1alpha2/rpc.proto", {"BatchNodes", "ImagePrePullJobs", "EdgeApp"}}}) {
    const auto* f = DescriptorPool::generated_pool()->FindFileByName(path);
    ASSERT_NE(f, nullptr) << path;
    // The rpc files declare services alone; their messages and enums live in other files. Counts
    // cannot be negative, so a sum of 0 means that both are 0.
    EXPECT_EQ(f->message_type_count() + f->enum_type_count(), 0);
    std::vector<std::string> got;
    for (int i = 0; i < f->service_count(); ++i) got.push_back(f->service(i)->name());
    EXPECT_EQ(got, services) << path;
  }
}

TEST(BatchServices, MethodsTakeTheirMessagesInOrder) {
  const std::string e = "google.protobuf.Empty";
  // Both versions offer the same methods for these three services, so one set of expectations
  // serves both, and only the prefixes of the response types change.
  for (const char* v : {"v1alpha1", "v1alpha2"}) {
    const std::string p = std::string("vorn.io.api.batch.") + v;
    // In v1alpha1 these messages sit directly in the version's package, while v1alpha2 gives each
    // group a package of its own. The prefix for batch nodes is thus "vorn.io.api.batch.v1alpha1."
    // or "vorn.io.api.batch.v1alpha2.batchnode.".
    const std::string bn = p + (std::string(v) == "v1alpha1" ? "." : ".batchnode.");
    const std::string nt = p + (std::string(v) == "v1alpha1" ? "." : ".nodetask.");
    const std::string ea = p + (std::string(v) == "v1alpha1" ? "." : ".edgeapp.");
    // This response comes from the core API rather than from batch, so its full name cannot be
    // built from p.
    const std::string ng = std::string(v) == "v1alpha1" ? "vorn.io.api.core.v1alpha1.ListNodeGroupResponse"
                                                        : "vorn.io.api.core.v1alpha2.nodegroup.ListNodeGroupResponse";
    // Delete, DownloadCert and JoinHelp take the same request as Get, so a change to
    // GetBatchNodeRequest reaches four methods.
    EXPECT_EQ(Methods(p + ".BatchNodes"),
              (std::vector<std::string>{"List(ListBatchNodeRequest)" + bn + "ListBatchNodeResponse",
                                        "Get(GetBatchNodeRequest)" + bn + "BatchNode",
                                        "Create(CreateBatchNodeRequest)" + bn + "BatchNode",
                                        "Update(UpdateBatchNodeRequest)" + bn + "BatchNode",
                                        "Delete(GetBatchNodeRequest)" + e,
                                        "DownloadCert(GetBatchNodeRequest)google.api.HttpBody",
                                        "JoinHelp(GetBatchNodeRequest)" + bn + "JoinHelpResponse"}));
    EXPECT_EQ(Methods(p + ".ImagePrePullJobs"),
              (std::vector<std::string>{
                  "Create(ImagePrePullJobCreateRequest)" + nt + "ImagePrePullJob",
                  "Get(ImagePrePullJobNameRequest)" + nt + "ImagePrePullJob",
                  "List(ImagePrePullJobListRequest)" + nt + "ImagePrePullJobListResponse",
                  "Delete(ImagePrePullJobNameRequest)" + e,
                  "BatchDelete(BatchResourceRequest)vorn.io.api.common.v1alpha1.BatchResourceResponse"}));
    const std::vector<std::string> edge_app = Methods(p + ".EdgeApp");
    // The size check must stop the test, since the lines below index up to 14, the last valid
    // position of 15. EdgeApp is checked by its count and three positions, so a swap among the
    // remaining methods would pass unnoticed.
    ASSERT_EQ(edge_app.size(), 15u);
    EXPECT_EQ(edge_app[4], "ListClusterEdgeApplications(ListEdgeApplicationsRequest)" + ea + "ListEdgeApplicationsResponse");
    EXPECT_EQ(edge_app[12], "ListEdgeAppUnassociatedNodeGroups(ListTargetNodeGroupsRequest)" + ng);
    EXPECT_EQ(edge_app[14],
              "GetEdgeAppOverrideFeatures(GetEdgeAppOverrideFeaturesRequest)" + ea + "GetEdgeAppOverrideFeaturesResponse");
  }
  // This service is registered in v1alpha1 alone, hence outside the loop. Its messages have their
  // own joinconfig package even in that version.
  EXPECT_EQ(Methods("vorn.io.api.batch.v1alpha1.SingleJoinConfigs"),
            (std::vector<std::string>{
                "List(ListSingleJoinConfigRequest)vorn.io.api.batch.v1alpha1.joinconfig.ListSingleJoinConfigResponse",
                "Get(GetSingleJoinConfigRequest)vorn.io.api.batch.v1alpha1.joinconfig.SingleJoinConfig",
                "Create(CreateSingleJoinConfigRequest)vorn.io.api.batch.v1alpha1.joinconfig.SingleJoinConfig",
                "Update(UpdateSingleJoinConfigRequest)vorn.io.api.batch.v1alpha1.joinconfig.SingleJoinConfig",
                "Delete(GetSingleJoinConfigRequest)google.protobuf.Empty",
                "JoinHelp(GetSingleJoinConfigRequest)vorn.io.api.batch.v1alpha1.joinconfig.SingleJoinHelpResponse"}));
  // Only the number of methods is pinned here, not their names or order.
  EXPECT_EQ(Methods("vorn.io.api.batch.v1alpha1.NodeUpgradeJobs").size(), 4u);
}

}  // namespace
}  // namespace vorn::api::batch
