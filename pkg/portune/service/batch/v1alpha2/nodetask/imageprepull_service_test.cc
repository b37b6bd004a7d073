/*
 * Runs the image pre-pull job service against fakes and checks who may read, create and delete
 * jobs. A request names a unit, the unit leads to a cluster, and the request's workspace must hold
 * that cluster. Calls go through the reach step and then the handler, on one service that shares
 * its fakes with the fixture, so a test can read back the calls made, the objects left and the
 * number of workspace asks. The tests cover a workspace without the cluster, a batch with one
 * missing job, and a workspace granted a single namespace.
 */
#include <gtest/gtest.h>

#include "absl/strings/str_cat.h"
#include "pkg/integration/userresources/testing/fake_visible_resources.h"
#include "pkg/portune/biz/nodetask/testing/fake_member_cluster.h"
#include "pkg/portune/service/batch/v1alpha2/nodetask/nodetask_service.h"
#include "pkg/portune/testing/reach_step.h"

namespace vorn::portune::service::batch::v1alpha2 {
namespace {

namespace fake = biz::nodetask::testing;
using integration::userresources::testing::FakeVisibleResources;
namespace common = ::vorn::io::api::common::v1alpha1;

// Unit "u1" installs into "c1", "u2" into "c2"; workspace 1 holds c1,
// workspace 2 holds c2.
class ImagePrePullJobServiceTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so svc_ already points at the fakes being filled
  // here. Jobs a, b and c exist in c1 only. GoogleTest builds a new fixture for each test, so a
  // job deleted in one test is back in the next.
  ImagePrePullJobServiceTest() {
    units_->Add("u1", "c1");
    units_->Add("u2", "c2");
    workspaces_->GrantCluster(1, "c1");
    workspaces_->GrantCluster(2, "c2");
    for (const char* name : {"a", "b", "c"}) objects_->Put("c1", "imageprepulljobs", name, "{}");
  }

  // The three fakes stay declared above svc_: members are initialised in declaration order, and
  // svc_ is built from these pointers.
  std::shared_ptr<fake::FakeClusterObjects> objects_ = std::make_shared<fake::FakeClusterObjects>();
  std::shared_ptr<fake::FakeEdgeUnits> units_ = std::make_shared<fake::FakeEdgeUnits>();
  std::shared_ptr<FakeVisibleResources> workspaces_ = std::make_shared<FakeVisibleResources>();
  ImagePrePullJobService svc_{objects_, units_, workspaces_};

  // The call as both doors make it: the authorization step's reach for the
  // method, then the handler.
  template <class Handler>
  absl::Status Through(domainobj::keys::CallContext& ctx, const std::string& method,
                       const google::protobuf::Message& req, Handler handler) {
    // The method is the bare name: "Get" becomes
    // "/vorn.io.api.batch.v1alpha2.ImagePrePullJobs/Get". The handler lambdas capture the same ctx
    // that is passed here, so the step and the handler work on one call context.
    return portune::testing::ThroughReach(ctx, *workspaces_, "/vorn.io.api.batch.v1alpha2.ImagePrePullJobs/" + method,
                                          req, handler);
  }
};

// The caller belongs to both workspaces, so the refusals come from workspace 2 not holding c1, not
// from the caller being outside workspace 2.
TEST_F(ImagePrePullJobServiceTest, TheRequestsWorkspaceMustHoldTheUnitsCluster) {
  auto ctx = fake::UserCall({1, 2});
  nodetaskpb::ImagePrePullJobCreateRequest create;
  create.set_edgeunit("u1");
  create.set_workspaceid(2);
  create.mutable_metadata()->set_name("x");
  create.mutable_spec();
  nodetaskpb::ImagePrePullJobNameRequest name;
  name.set_edgeunit("u1");
  name.set_name("a");
  name.set_workspaceid(2);
  nodetaskpb::ImagePrePullJobListRequest list;
  list.set_edgeunit("u1");
  list.set_workspaceid(2);
  nodetaskpb::ImagePrePullJob job;
  nodetaskpb::ImagePrePullJobListResponse listed;
  google::protobuf::Empty none;
  // The braced list is built in full before the loop body starts, so all four calls have run by
  // the first check.
  for (absl::Status st : {Through(ctx, "Create", create, [&] { return svc_.Create(ctx, create, job); }),
                          Through(ctx, "Get", name, [&] { return svc_.Get(ctx, name, job); }),
                          Through(ctx, "List", list, [&] { return svc_.List(ctx, list, listed); }),
                          Through(ctx, "Delete", name, [&] { return svc_.Delete(ctx, name, none); })}) {
    // The request named only u1; c1 in the text shows that the unit was resolved to its cluster
    // before the refusal.
    EXPECT_EQ(st, absl::PermissionDeniedError("cannot to access the c1 cluster in 2 workspace"));
  }
  // This has to come before the permitted calls below, which do reach the cluster objects.
  EXPECT_TRUE(objects_->Calls().empty());

  // Workspace 0: any of the caller's.
  name.set_workspaceid(0);
  // One holding workspace is enough: of the caller's 1 and 2, only 1 has c1.
  EXPECT_TRUE(Through(ctx, "Get", name, [&] { return svc_.Get(ctx, name, job); }).ok());
  name.set_workspaceid(1);
  EXPECT_TRUE(Through(ctx, "Delete", name, [&] { return svc_.Delete(ctx, name, none); }).ok());
  EXPECT_FALSE(objects_->Has("c1", "imageprepulljobs", "a"));
}

// Items keep the order of ids, which the joined audit name checked below depends on. The unit is
// u1 unless the caller overwrites it.
common::BatchResourceRequest Batch(int32_t workspace, const std::vector<std::string>& ids) {
  common::BatchResourceRequest req;
  req.set_edgeunit("u1");
  req.set_workspaceid(workspace);
  for (const auto& id : ids) req.add_datalist()->set_id(id);
  return req;
}

TEST_F(ImagePrePullJobServiceTest, BatchDeleteChecksOnceForAllItems) {
  // Refused as a whole: nothing deleted, nothing audited.
  auto refused = fake::UserCall({1, 2});
  common::BatchResourceResponse resp;
  const auto outside = Batch(2, {"a", "b"});
  EXPECT_EQ(Through(refused, "BatchDelete", outside, [&] { return svc_.BatchDelete(refused, outside, resp); }),
            absl::PermissionDeniedError("cannot to access the c1 cluster in 2 workspace"));
  EXPECT_TRUE(objects_->Calls().empty());
  EXPECT_FALSE(refused.override_audit->obj_ref.has_value());
  EXPECT_EQ(refused.override_audit->verb, "");

  // Permitted: one ask of the workspace for every item.
  auto ctx = fake::UserCall({1, 2});
  // The counter runs on across calls, so only the difference is compared. It spans both the reach
  // step and the handler.
  const int asks_before = workspaces_->Asks();
  const auto inside = Batch(1, {"a", "gone", "b", "c"});
  // The call succeeds although one item fails; item failures are reported in the response instead
  // of the status.
  ASSERT_TRUE(Through(ctx, "BatchDelete", inside, [&] { return svc_.BatchDelete(ctx, inside, resp); }).ok());
  EXPECT_EQ(workspaces_->Asks() - asks_before, 1);
  // Of a, gone, b and c, three exist in c1, giving 3 successes and 1 failure. The items after
  // "gone" are still deleted.
  EXPECT_EQ(resp.successnum(), 3);
  EXPECT_EQ(resp.failnum(), 1);
  // Only the failed item is listed. The size is asserted because the next lines index element 0.
  ASSERT_EQ(resp.taskresults_size(), 1);
  EXPECT_EQ(resp.taskresults(0).id(), "gone");
  // The item's message wraps the cluster's own error, and both layers carry the NotFound code.
  EXPECT_EQ(resp.taskresults(0).errmsg(),
            "rpc error: code = NotFound desc = failed to delete edgeunit u1 ImagePrePullJob gone, err: rpc error: "
            "code = NotFound desc = imageprepulljobs \"gone\" not found");
  for (const auto& call : objects_->Calls()) EXPECT_EQ(call.cluster, "c1");
  ASSERT_TRUE(ctx.override_audit->obj_ref.has_value());
  // The audit name joins the requested ids in request order, including the one that failed.
  EXPECT_EQ(ctx.override_audit->obj_ref->name, "a,gone,b,c");
  EXPECT_EQ(ctx.override_audit->verb, "BatchDelete");

  // An unknown unit ends the whole call.
  auto unknown = fake::UserCall({1});
  auto req = Batch(1, {"a"});
  req.set_edgeunit("nope");
  // The unit is resolved for the whole batch, so its absence is the call's status and not an item
  // result.
  EXPECT_EQ(Through(unknown, "BatchDelete", req, [&] { return svc_.BatchDelete(unknown, req, resp); }),
            absl::NotFoundError("the edgeunit nope not found"));
}

// A workspace granted only namespaces of the unit's cluster reads its jobs
// but neither creates nor deletes one.
TEST_F(ImagePrePullJobServiceTest, WritesNeedTheClusterHeldWhole) {
  // Workspace 3 gets one namespace of c1 and not the cluster, unlike workspaces 1 and 2 in the
  // fixture.
  workspaces_->GrantNamespace(3, "c1", "res-apps");
  const absl::Status refused = absl::PermissionDeniedError("cannot to access the c1 cluster in 3 workspace");
  auto ctx = fake::UserCall({3});
  nodetaskpb::ImagePrePullJobCreateRequest create;
  create.set_edgeunit("u1");
  create.set_workspaceid(3);
  create.mutable_metadata()->set_name("x");
  create.mutable_spec();
  nodetaskpb::ImagePrePullJob job;
  EXPECT_EQ(Through(ctx, "Create", create, [&] { return svc_.Create(ctx, create, job); }), refused);
  nodetaskpb::ImagePrePullJobNameRequest name;
  name.set_edgeunit("u1");
  name.set_name("a");
  name.set_workspaceid(3);
  // The same name request passes for Get and is refused for Delete below, so the refusal depends
  // on the method and not on the request.
  EXPECT_TRUE(Through(ctx, "Get", name, [&] { return svc_.Get(ctx, name, job); }).ok());
  google::protobuf::Empty none;
  EXPECT_EQ(Through(ctx, "Delete", name, [&] { return svc_.Delete(ctx, name, none); }), refused);
  common::BatchResourceResponse resp;
  const auto batch = Batch(3, {"a", "b"});
  EXPECT_EQ(Through(ctx, "BatchDelete", batch, [&] { return svc_.BatchDelete(ctx, batch, resp); }), refused);
  // Job a was named by both Delete and BatchDelete, b by the batch only; both must survive.
  for (const char* job_name : {"a", "b"}) EXPECT_TRUE(objects_->Has("c1", "imageprepulljobs", job_name)) << job_name;
  EXPECT_FALSE(objects_->Has("c1", "imageprepulljobs", "x"));
}

}  // namespace
}  // namespace vorn::portune::service::batch::v1alpha2
