/*
 * Drives the upgrade and pre-pull job services against fakes of the member clusters, the edge
 * units and the workspace grants. A request names an edge unit, the unit resolves to a cluster,
 * and the fake cluster records the calls that reach it, so tests can check both the answer and
 * whether the cluster was touched. Tests about a caller's reach go through the authorization step
 * first, while those about conversion, paging or batching mostly call the service directly.
 * Expected error texts are mostly compared whole, so a change of wording in the shared job service
 * shows up here.
 */
#include "pkg/portune/service/batch/v1alpha1/nodetask/nodetask_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "absl/strings/str_cat.h"
#include "google/protobuf/text_format.h"
#include "pkg/integration/userresources/testing/fake_visible_resources.h"
#include "pkg/portune/biz/nodetask/testing/fake_member_cluster.h"
#include "pkg/portune/testing/reach_step.h"

namespace vorn::portune::service::batch::v1alpha1 {
namespace {

namespace fake = biz::nodetask::testing;
using integration::userresources::testing::FakeVisibleResources;
namespace common = ::vorn::io::api::common::v1alpha1;

// Uses EXPECT_TRUE because gtest's ASSERT macros return void and cannot be used in a function with
// a result. Text that does not parse marks the test failed, but the test still runs on with
// whatever was read.
template <class M>
M Parse(const std::string& text) {
  M m;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &m)) << text;
  return m;
}

// Unit "u1" installs into "c1", "u2" into "c2"; workspace 1 holds c1.
class NodeTaskServiceTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so grants and jobs added by one test are not seen by
  // another.
  NodeTaskServiceTest() {
    units_->Add("u1", "c1");
    units_->Add("u2", "c2");
    workspaces_->GrantCluster(1, "c1");
  }

  // Each service made here works on the fixture's own fakes, so jobs or grants added after the
  // service is built still count, and two services in one test see the same clusters.
  template <class S>
  S Service() {
    return S(objects_, units_, workspaces_);
  }

  // Cast to int so that it compares with plain literals without a signedness mismatch.
  int QuarnCalls() const { return static_cast<int>(objects_->Calls().size()); }

  // The call as both doors make it: the authorization step's reach for the
  // method of the kind's service ("ImagePrePullJobs/Get"), then the handler.
  template <class Handler>
  absl::Status Through(domainobj::keys::CallContext& ctx, const std::string& method,
                       const google::protobuf::Message& req, Handler handler) {
    // The reach step gets the same workspaces fake as the service, so one grant governs both. The
    // method path must match the service and method the handler calls, since it is what the step
    // is told about the call.
    return portune::testing::ThroughReach(ctx, *workspaces_, "/vorn.io.api.batch.v1alpha1." + method, req, handler);
  }

  std::shared_ptr<fake::FakeClusterObjects> objects_ = std::make_shared<fake::FakeClusterObjects>();
  std::shared_ptr<fake::FakeEdgeUnits> units_ = std::make_shared<fake::FakeEdgeUnits>();
  std::shared_ptr<FakeVisibleResources> workspaces_ = std::make_shared<FakeVisibleResources>();
};

// Follows one job through create, duplicate create, get, delete and the two not-found answers. The
// steps depend on each other: the duplicate needs the first create, and the last two errors need
// the delete.
TEST_F(NodeTaskServiceTest, UpgradeJobsLiveInTheUnitsCluster) {
  auto svc = Service<NodeUpgradeJobService>();
  auto ctx = fake::UserCall({1});
  auto create = Parse<batchpb::NodeUpgradeJobCreateRequest>(R"pb(
    edgeunit: "u1"
    metadata { name: "up-a" }
    spec { version: "v1.17.0" nodeNames: "n1" timeoutSeconds: 300 })pb");
  batchpb::NodeUpgradeJob created;
  ASSERT_TRUE(svc.Create(ctx, create, created).ok());
  EXPECT_EQ(created.kind(), "NodeUpgradeJob");
  EXPECT_EQ(created.metadata().name(), "up-a");
  // The request carried no uid, so this value shows that the answer is built from what the cluster
  // returned and not from the request.
  EXPECT_EQ(created.metadata().uid(), "uid-up-a");
  EXPECT_EQ(created.spec().timeoutseconds(), 300);
  auto calls = objects_->Calls();
  // Checked before any further step because one create must cost exactly one cluster call; the
  // next requests would add to the record.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].cluster, "c1");
  EXPECT_EQ(calls[0].resource, "nodeupgradejobs");
  // Compared as an exact string, so key order, the null entries and the empty status are all part
  // of the expectation. A proto field moved or dropped in ToCRJSON fails here even if the JSON
  // means the same.
  EXPECT_EQ(calls[0].data,
            R"({"kind":"NodeUpgradeJob","apiVersion":"operations.kubeedge.io/v1alpha1","metadata":{"name":"up-a",)"
            R"("creationTimestamp":null},"spec":{"version":"v1.17.0","timeoutSeconds":300,"nodeNames":["n1"],)"
            R"("imageDigestGatter":null},"status":{}})");

  // The same request is sent twice; the second answer keeps the cluster's AlreadyExists code and
  // puts the unit, kind and job name in front of its message.
  batchpb::NodeUpgradeJob again;
  absl::Status exists = svc.Create(ctx, create, again);
  EXPECT_EQ(exists.code(), absl::StatusCode::kAlreadyExists);
  EXPECT_EQ(exists.message(),
            "failed to create edgeunit u1 node upgrade job up-a, err: rpc error: code = AlreadyExists "
            "desc = nodeupgradejobs \"up-a\" already exists");

  batchpb::NodeUpgradeJobNameRequest name;
  name.set_edgeunit("u1");
  name.set_name("up-a");
  batchpb::NodeUpgradeJob got;
  ASSERT_TRUE(svc.Get(ctx, name, got).ok());
  EXPECT_EQ(got.spec().nodenames(0), "n1");
  google::protobuf::Empty none;
  ASSERT_TRUE(svc.Delete(ctx, name, none).ok());
  EXPECT_FALSE(objects_->Has("c1", "nodeupgradejobs", "up-a"));
  // The job is gone now, so the cluster's NotFound must come through with its code unchanged.
  absl::Status gone = svc.Get(ctx, name, got);
  EXPECT_EQ(gone.code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(gone.message(),
            "failed to get edgeunit u1 node upgrade job up-a, err: rpc error: code = NotFound desc = "
            "nodeupgradejobs \"up-a\" not found");
  absl::Status delete_gone = svc.Delete(ctx, name, none);
  EXPECT_EQ(delete_gone.code(), absl::StatusCode::kNotFound);
  EXPECT_TRUE(absl::StartsWith(delete_gone.message(), "failed to delete edgeunit u1 node upgrade job up-a, err: "));
}

// Unknown units, missing fields and clusters out of reach must all be refused before the cluster
// is contacted, which the call count after the loop proves for Get, Delete and List together.
TEST_F(NodeTaskServiceTest, RefusedBeforeAnyQuarnCall) {
  auto svc = Service<ImagePrePullJobService>();
  struct Case {
    const char* what;
    domainobj::keys::CallContext ctx;
    std::string edgeunit, name;
    absl::StatusCode code;
    std::string message;
  } cases[] = {
      {"unknown unit", fake::AdminCall(), "nope", "j", absl::StatusCode::kNotFound, "the edgeunit nope not found"},
      {"no unit", fake::AdminCall(), "", "j", absl::StatusCode::kInvalidArgument, "edgeunit is required"},
      {"no name", fake::AdminCall(), "u1", "", absl::StatusCode::kInvalidArgument, "name is required"},
      // The caller's workspaces do not hold c2.
      {"out of reach", fake::UserCall({1}), "u2", "j", absl::StatusCode::kPermissionDenied,
       "cannot to access the c2 cluster in 0 workspace"},
      {"no workspace", fake::UserCall({}), "u1", "j", absl::StatusCode::kPermissionDenied,
       "cannot to access the c1 cluster in 0 workspace"},
  };
  // Not const, because the calls take the case's own context by mutable reference.
  for (auto& c : cases) {
    batchpb::ImagePrePullJobNameRequest req;
    req.set_edgeunit(c.edgeunit);
    req.set_name(c.name);
    // Workspace 1 holds c1, so if this id were honoured the refusals would name workspace 1; they
    // name workspace 0.
    req.set_workspaceid(1);  // ignored by this version
    batchpb::ImagePrePullJob job;
    google::protobuf::Empty none;
    // A braced list is evaluated in full, left to right, before the body runs, so Get and Delete
    // have both been called when the first status is checked.
    for (absl::Status st :
         {Through(c.ctx, "ImagePrePullJobs/Get", req, [&] { return svc.Get(c.ctx, req, job); }),
          Through(c.ctx, "ImagePrePullJobs/Delete", req, [&] { return svc.Delete(c.ctx, req, none); })}) {
      EXPECT_EQ(st.code(), c.code) << c.what;
      EXPECT_EQ(st.message(), c.message) << c.what;
    }
    // List takes no job name, so the "no name" case would be a valid request there: it would
    // succeed, break the message check and add a cluster call to the count below.
    if (c.name[0] == '\0') continue;
    batchpb::ImagePrePullJobListRequest list;
    list.set_edgeunit(c.edgeunit);
    batchpb::ImagePrePullJobListResponse listed;
    EXPECT_EQ(Through(c.ctx, "ImagePrePullJobs/List", list, [&] { return svc.List(c.ctx, list, listed); }).message(),
              c.message)
        << c.what;
  }
  // Has to come before the administrator's List, which is allowed through.
  EXPECT_EQ(QuarnCalls(), 0);

  // An administrator reaches every cluster.
  auto admin = fake::AdminCall();
  batchpb::ImagePrePullJobListRequest list;
  list.set_edgeunit("u2");
  batchpb::ImagePrePullJobListResponse listed;
  EXPECT_TRUE(Through(admin, "ImagePrePullJobs/List", list, [&] { return svc.List(admin, list, listed); }).ok());
}

// The search applies to the page already cut, not to the whole collection, so a page can come back
// short or empty while later or earlier pages hold matches.
TEST_F(NodeTaskServiceTest, ListFiltersQuarnsPageAndKeepsItsPaging) {
  auto svc = Service<NodeUpgradeJobService>();
  auto ctx = fake::AdminCall();
  // Insertion order matters: the expected lists run newest first, from omega back to alpha.
  for (const char* name : {"alpha", "beta", "gamma", "delta", "omega"}) {
    objects_->Put("c1", "nodeupgradejobs", name, absl::StrCat(R"({"metadata":{"name":")", name, R"("}})"));
  }
  // A job in the other unit's cluster, which must show up neither in the items nor in the total of
  // 5.
  objects_->Put("c2", "nodeupgradejobs", "other", R"({"metadata":{"name":"other"}})");
  struct Case {
    int page, page_size;
    std::string search;
    std::vector<std::string> want;
  } cases[] = {
      {0, 0, "", {"omega", "delta", "gamma", "beta", "alpha"}},
      {1, 2, "", {"omega", "delta"}},
      {2, 2, "a", {"gamma", "beta"}},
      {2, 2, "m", {"gamma"}},
      {3, 2, "e", {}},  // alpha has no e
      {1, 0, "ta", {"delta", "beta"}},
  };
  // With page 2 of size 2 the page is gamma and beta, and searching "m" leaves gamma; omega also
  // has an m but sits on page 1, so it is not found. Page size 0 means no cut, so "ta" is looked
  // for in all five and keeps delta and beta.
  for (const auto& c : cases) {
    batchpb::NodeUpgradeJobListRequest req;
    req.set_edgeunit("u1");
    req.set_page(c.page);
    req.set_page_size(c.page_size);
    req.set_search(c.search);
    batchpb::NodeUpgradeJobListResponse resp;
    ASSERT_TRUE(svc.List(ctx, req, resp).ok());
    std::vector<std::string> names;
    for (const auto& j : resp.items()) names.push_back(j.metadata().name());
    EXPECT_EQ(names, c.want) << c.page << "/" << c.page_size << "/" << c.search;
    // The total counts the stored jobs before the search: it stays 5 even for the case that
    // returns nothing. Page and size are echoed as sent, zeros included.
    EXPECT_EQ(resp.pagination().total(), 5);
    EXPECT_EQ(resp.pagination().page(), c.page);
    EXPECT_EQ(resp.pagination().page_size(), c.page_size);
  }

  // One stored job that does not read fails the whole list.
  objects_->Put("c1", "nodeupgradejobs", "bad",
                R"({"metadata":{"name":"bad"},"status":{"time":"2026-01-02T08:00:00+08:0"}})");
  batchpb::NodeUpgradeJobListRequest req;
  req.set_edgeunit("u1");
  // The search matches only alpha, yet the list still fails on "bad": filtering by name does not
  // shield a caller from an unreadable job on the page.
  req.set_search("alpha");
  batchpb::NodeUpgradeJobListResponse resp;
  absl::Status st = svc.List(ctx, req, resp);
  EXPECT_EQ(st.code(), absl::StatusCode::kInternal);
  EXPECT_TRUE(absl::StartsWith(st.message(),
                               "failed to list edgeunit u1 node upgrade jobs, err: failed to parse status "
                               "time 2026-01-02T08:00:00+08:0: "))
      << st.message();
}

// Keeps the ids in the given order and does not drop repeats, which both batch tests rely on.
common::BatchResourceRequest Batch(const std::string& edgeunit, const std::vector<std::string>& ids) {
  common::BatchResourceRequest req;
  req.set_edgeunit(edgeunit);
  for (const auto& id : ids) req.add_datalist()->set_id(id);
  return req;
}

// Checks that deletes overlap in time, that failures are still reported in request order, and that
// the call describes itself for the audit record.
TEST_F(NodeTaskServiceTest, BatchDeleteAnswersInRequestOrderWhileItemsRunSideBySide) {
  auto svc = Service<ImagePrePullJobService>();
  std::vector<std::string> ids;
  // Jobs 3 and 27 are left out of the store, far apart in the list, so their deletes fail and the
  // order of the failures can be checked.
  for (int i = 0; i < 35; ++i) {
    ids.push_back(absl::StrCat("job-", i));
    if (i != 3 && i != 27) objects_->Put("c1", "imageprepulljobs", ids.back(), "{}");
  }
  // Early items take longest, so later segments end first.
  std::atomic<int> in_flight{0}, most{0};
  // Runs on several threads at once, hence the atomics. It captures locals by reference, so no
  // delete may run once this test body has ended.
  objects_->before_delete = [&](const std::string& name) {
    int now = ++in_flight;
    // Raises the maximum without a lock: a failed exchange reloads seen, and the loop ends once
    // the value is stored or another thread has recorded one at least as high.
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    // Skips the four characters of "job-", so "job-27" gives 27.
    const int index = std::stoi(name.substr(4));
    // Falls from 7000 microseconds for job-0 to 200 for job-34. If results were gathered as they
    // finished, job-27 could come before job-3.
    std::this_thread::sleep_for(std::chrono::microseconds(200 * (35 - index)));
    --in_flight;
  };
  auto ctx = fake::UserCall({1});
  common::BatchResourceResponse resp;
  ASSERT_TRUE(svc.BatchDelete(ctx, Batch("u1", ids), resp).ok());
  EXPECT_EQ(resp.successnum(), 33);
  EXPECT_EQ(resp.failnum(), 2);
  // Only failures get an entry, so 35 items with 33 deleted leave two results.
  ASSERT_EQ(resp.taskresults_size(), 2);
  EXPECT_EQ(resp.taskresults(0).id(), "job-3");
  EXPECT_EQ(resp.taskresults(1).id(), "job-27");
  EXPECT_FALSE(resp.taskresults(0).status());
  // The item's error is a whole rpc status rendered as text, with the cluster's own rpc error
  // nested inside it.
  EXPECT_EQ(resp.taskresults(0).errmsg(),
            "rpc error: code = NotFound desc = failed to delete edgeunit u1 ImagePrePullJob job-3, err: rpc error: "
            "code = NotFound desc = imageprepulljobs \"job-3\" not found");
  // At least two deletes must have been inside the hook together; a serial loop would leave this
  // at 1.
  EXPECT_GE(most.load(), 2);
  for (const auto& id : ids) EXPECT_FALSE(objects_->Has("c1", "imageprepulljobs", id)) << id;
  // A batch has no single object name, so the audit entry joins the ids with commas. The ASSERT
  // guards the dereferences that follow.
  ASSERT_TRUE(ctx.override_audit->obj_ref.has_value());
  EXPECT_EQ(ctx.override_audit->verb, "BatchDelete");
  EXPECT_EQ(ctx.override_audit->obj_ref->resource, "imageprepulljobs");
  EXPECT_EQ(ctx.override_audit->obj_ref->api_group, "operations.kubeedge.io");
  EXPECT_EQ(ctx.override_audit->obj_ref->api_version, "v1alpha1");
  EXPECT_TRUE(absl::StartsWith(ctx.override_audit->obj_ref->name, "job-0,job-1,job-2,"));
}

TEST_F(NodeTaskServiceTest, BatchDeleteLimitsAndPerItemUnitLookups) {
  auto svc = Service<ImagePrePullJobService>();
  // One item over the limit: 1001 is refused as a whole, and 1000 is accepted below.
  std::vector<std::string> many(1001, "x");
  auto ctx = fake::AdminCall();
  common::BatchResourceResponse resp;
  absl::Status st = svc.BatchDelete(ctx, Batch("u1", many), resp);
  EXPECT_EQ(st, absl::InternalError("failed to execute the ImagePrePull batchdelete, err: max goruntine is 100"));
  EXPECT_EQ(QuarnCalls(), 0);
  // The verb is set even though the batch was refused, so the failed attempt is still audited as a
  // batch delete.
  EXPECT_EQ(ctx.override_audit->verb, "BatchDelete");

  many.resize(1000);
  ASSERT_TRUE(svc.BatchDelete(ctx, Batch("u1", many), resp).ok());
  // All thousand ids are the same "x", which is not stored; repeats are not merged, and each
  // counts as its own failure.
  EXPECT_EQ(resp.failnum(), 1000);

  // Each item looks the unit up itself: the call answers, every item fails.
  auto unknown = fake::AdminCall();
  ASSERT_TRUE(svc.BatchDelete(unknown, Batch("nope", {"a", "b"}), resp).ok());
  EXPECT_EQ(resp.successnum(), 0);
  EXPECT_EQ(resp.failnum(), 2);
  // resp still held the results of the previous batch, so this entry also shows that a call
  // replaces the old content instead of adding to it.
  EXPECT_EQ(resp.taskresults(1).errmsg(), "rpc error: code = NotFound desc = the edgeunit nope not found");
  // And checks the caller's reach: workspace 1 does not hold c2.
  auto user = fake::UserCall({1});
  const auto u2 = Batch("u2", {"a"});
  // The call itself succeeds although the cluster is out of reach; the refusal is found in the
  // item's result.
  ASSERT_TRUE(
      Through(user, "ImagePrePullJobs/BatchDelete", u2, [&] { return svc.BatchDelete(user, u2, resp); }).ok());
  EXPECT_EQ(resp.taskresults(0).errmsg(),
            "rpc error: code = PermissionDenied desc = cannot to access the c2 cluster in 0 workspace");
}

// Jobs are the cluster's: a workspace granted only namespaces of it reads
// them but neither creates nor deletes one, in a batch each item failing.
TEST_F(NodeTaskServiceTest, NamespacesOnlyTenantWritesNoJob) {
  // Workspace 3 gets a single namespace of c2, and both jobs are stored up front, so a refused
  // delete cannot be mistaken for a missing job.
  workspaces_->GrantNamespace(3, "c2", "res-apps");
  objects_->Put("c2", "imageprepulljobs", "a", "{}");
  objects_->Put("c2", "nodeupgradejobs", "a", "{}");
  const std::string refused = "cannot to access the c2 cluster in 0 workspace";
  auto ctx = fake::UserCall({3});
  google::protobuf::Empty none;

  auto upgrades = Service<NodeUpgradeJobService>();
  auto upgrade = Parse<batchpb::NodeUpgradeJobCreateRequest>(R"pb(edgeunit: "u2" metadata { name: "up" } spec {})pb");
  batchpb::NodeUpgradeJob upgrade_job;
  EXPECT_EQ(Through(ctx, "NodeUpgradeJobs/Create", upgrade, [&] { return upgrades.Create(ctx, upgrade, upgrade_job); }),
            absl::PermissionDeniedError(refused));
  batchpb::NodeUpgradeJobNameRequest upgrade_name;
  upgrade_name.set_edgeunit("u2");
  upgrade_name.set_name("a");
  // The read passes with the same context and the same unit that the create was refused for, so
  // the difference lies in the method alone.
  EXPECT_TRUE(
      Through(ctx, "NodeUpgradeJobs/Get", upgrade_name, [&] { return upgrades.Get(ctx, upgrade_name, upgrade_job); })
          .ok());
  EXPECT_EQ(Through(ctx, "NodeUpgradeJobs/Delete", upgrade_name, [&] { return upgrades.Delete(ctx, upgrade_name, none); }),
            absl::PermissionDeniedError(refused));

  auto prepulls = Service<ImagePrePullJobService>();
  auto prepull = Parse<batchpb::ImagePrePullJobCreateRequest>(R"pb(edgeunit: "u2" metadata { name: "pp" } spec {})pb");
  batchpb::ImagePrePullJob prepull_job;
  EXPECT_EQ(Through(ctx, "ImagePrePullJobs/Create", prepull, [&] { return prepulls.Create(ctx, prepull, prepull_job); }),
            absl::PermissionDeniedError(refused));
  batchpb::ImagePrePullJobListRequest list;
  list.set_edgeunit("u2");
  batchpb::ImagePrePullJobListResponse listed;
  EXPECT_TRUE(Through(ctx, "ImagePrePullJobs/List", list, [&] { return prepulls.List(ctx, list, listed); }).ok());
  common::BatchResourceResponse resp;
  const auto batch = Batch("u2", {"a"});
  ASSERT_TRUE(
      Through(ctx, "ImagePrePullJobs/BatchDelete", batch, [&] { return prepulls.BatchDelete(ctx, batch, resp); }).ok());
  EXPECT_EQ(resp.failnum(), 1);
  EXPECT_EQ(resp.taskresults(0).errmsg(), "rpc error: code = PermissionDenied desc = " + refused);
  // Confirms that the refusals came before any effect: neither the single delete nor the batch
  // removed its job.
  EXPECT_TRUE(objects_->Has("c2", "imageprepulljobs", "a"));
  EXPECT_TRUE(objects_->Has("c2", "nodeupgradejobs", "a"));

  // Held whole beside the namespace: the jobs may go.
  workspaces_->GrantCluster(3, "c2");
  // The same requests are repeated under the wider grant, so the cluster grant is what turns the
  // refusals into deletes.
  auto whole = fake::UserCall({3});
  EXPECT_TRUE(
      Through(whole, "NodeUpgradeJobs/Delete", upgrade_name, [&] { return upgrades.Delete(whole, upgrade_name, none); })
          .ok());
  ASSERT_TRUE(
      Through(whole, "ImagePrePullJobs/BatchDelete", batch, [&] { return prepulls.BatchDelete(whole, batch, resp); }).ok());
  EXPECT_EQ(resp.successnum(), 1);
  EXPECT_FALSE(objects_->Has("c2", "imageprepulljobs", "a"));
  EXPECT_FALSE(objects_->Has("c2", "nodeupgradejobs", "a"));
}

}  // namespace
}  // namespace vorn::portune::service::batch::v1alpha1
