/*
 * Exercises the read functions against an in-memory informer and the write functions against the
 * fixture's API server through its CRD client. The read tests pin order, cutting, totals and error
 * texts. The write test walks one stored unit through refusals first and success last: the delete
 * at its end removes the object that the earlier steps rely on, so the order of the steps matters.
 */
#include "pkg/portune/biz/edgeunit/edgeunit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/portune/biz/edgeunit/edgeunit_fixture.h"

namespace vorn::portune::biz::edgeunit {
namespace {

namespace kube = ::vorn::kubeclient;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;

// Answers a fixed cache, in its order; the filter itself is the informer's.
class FixedInformer final : public EdgeUnitInformer {
 public:
  // The base is built on a null pointer, so the tests depend on the overridden Get and List, which
  // answer from units_ instead.
  FixedInformer() : EdgeUnitInformer(nullptr) {}
  void Add(const std::string& name, int64_t created) {
    auto unit = std::make_shared<EdgeUnit>();
    unit->metadata.name = name;
    unit->metadata.creation_timestamp = kube::Time::FromSeconds(created);
    units_.push_back(std::move(unit));
  }
  // A name that is not cached gives an OK result holding null, not an error. The Get under test
  // has to turn that null into NotFound itself.
  absl::StatusOr<std::shared_ptr<const EdgeUnit>> Get(const std::string& name) const override {
    if (!fail_.ok()) return fail_;
    for (const auto& u : units_) {
      if (u->metadata.name == name) return u;
    }
    return nullptr;
  }
  // The options are ignored. The vector is returned by value, so a caller may sort or cut it
  // without changing the cache order seen by the next case; the units themselves stay shared.
  absl::StatusOr<std::vector<std::shared_ptr<const EdgeUnit>>> List(const EdgeUnitListOptions&) const override {
    if (!fail_.ok()) return fail_;
    return units_;
  }
  // A default status is OK, so reads succeed until a test assigns an error here; from then on both
  // reads fail, whatever units_ holds.
  absl::Status fail_;

 private:
  std::vector<std::shared_ptr<const EdgeUnit>> units_;
};

std::vector<std::string> Names(const std::vector<std::shared_ptr<const EdgeUnit>>& units) {
  std::vector<std::string> out;
  for (const auto& u : units) out.push_back(u->metadata.name);
  return out;
}

// One informer serves all the cases. Units a and b share the time 100 and are added in reverse
// name order, so a missing tie-break by name would show.
TEST(EdgeUnitListTest, SortsAndCutsOnlyWithExactlyOneOption) {
  FixedInformer informer;
  informer.Add("b", 100);
  informer.Add("a", 100);
  informer.Add("c", 200);
  informer.Add("d", 50);
  const ListOption sorted{.list_sort_type = std::string(kCreationTimeSortType)};
  struct Case {
    std::string name;
    std::vector<ListOption> options;
    std::vector<std::string> want;
  };
  // Copies the sorted option, so the window changes while the sort type stays the same.
  auto page = [&](int64_t offset, int64_t limit) {
    ListOption o = sorted;
    o.offset = offset;
    o.limit = limit;
    return std::vector<ListOption>{o};
  };
  // By newest first the order is c (200), a and b (both 100, by name), d (50). Offset 1 with limit
  // 2 therefore gives a and b, and limit 0 runs to the end. Negative values and offsets at or past
  // the total give an empty list, not an error. With an unknown sort type the cache order b, a, c,
  // d remains, so offset 1 with limit 1 gives a.
  const std::vector<Case> cases = {
      {"no option: cache order, whole", {}, {"b", "a", "c", "d"}},
      {"two options: cache order, whole", {sorted, sorted}, {"b", "a", "c", "d"}},
      {"newest first, equal times by name", page(0, 0), {"c", "a", "b", "d"}},
      {"a window", page(1, 2), {"a", "b"}},
      {"a window past the end is capped", page(3, 5), {"d"}},
      {"offset at the total", page(4, 1), {}},
      {"offset beyond the total", page(9, 0), {}},
      {"negative limit", page(0, -1), {}},
      {"negative offset", page(-10, 10), {}},
      {"unknown sort type cuts the cache order", {{.offset = 1, .limit = 1, .list_sort_type = "name"}}, {"a"}},
  };
  for (const Case& c : cases) {
    auto got = List(informer, {}, c.options);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.status();
    EXPECT_THAT(Names(got->items), ElementsAreArray(c.want)) << c.name;
    // The total counts the units before the cut, so it stays 4 even where the window is empty.
    EXPECT_EQ(got->total, 4) << c.name;
  }
}

TEST(EdgeUnitListTest, OptionsFromPageAndPageSize) {
  struct Case {
    int32_t page, page_size;
    int64_t offset, limit;
  };
  // Each row reads page, page size, offset, limit. Page 3 of size 10 skips two pages, hence offset
  // 20. From page 1 on, size 0 counts as 10, so page 2 starts at 10; page 0 keeps the size as it
  // is and starts at 0.
  for (const Case& c : std::vector<Case>{{0, 0, 0, 0}, {0, 5, 0, 5}, {1, 0, 0, 10}, {2, 0, 10, 10}, {3, 10, 20, 10}}) {
    auto got = ListOptionsForPage(c.page, c.page_size);
    ASSERT_EQ(got.size(), 1u) << c.page << "/" << c.page_size;
    EXPECT_EQ(got[0].offset, c.offset) << c.page << "/" << c.page_size;
    EXPECT_EQ(got[0].limit, c.limit) << c.page << "/" << c.page_size;
    EXPECT_EQ(got[0].list_sort_type, kCreationTimeSortType);
  }
  // Page -1 yields no option at all, which List answers with the whole list in cache order.
  EXPECT_TRUE(ListOptionsForPage(-1, 10).empty());
}

TEST(EdgeUnitReadTest, CacheAnswersAndFailures) {
  FixedInformer informer;
  informer.Add("eu1", 1);
  auto found = Get(informer, "eu1");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ((*found)->metadata.name, "eu1");

  auto absent = Get(informer, "nope");
  EXPECT_EQ(absent.status(), absl::NotFoundError("the edgeunit nope not found"));

  // eu1 is still cached here, so the checks below show that a failing informer wins over a stored
  // unit. The informer's own text is kept behind a prefix, and that prefix names the unit for Get
  // but not for List.
  informer.fail_ = absl::InternalError("failed to get edgeunit: lister down");
  EXPECT_EQ(Get(informer, "eu1").status(),
            absl::InternalError("failed to get edgeunit eu1, err: failed to get edgeunit: lister down"));
  EXPECT_EQ(List(informer, {}, {}).status(),
            absl::InternalError("failed to list edgeunits, err: failed to get edgeunit: lister down"));
}

class EdgeUnitWriteTest : public testing::EdgeUnitFixture {};

TEST_F(EdgeUnitWriteTest, ApiRefusalsBecomeStatusCodes) {
  // Storing eu1 first makes the Create below collide. ghost is never stored, so its Update and
  // Delete find nothing.
  AddUnit("eu1", "c1");
  EdgeUnit unit;
  unit.metadata.name = "eu1";
  unit.spec.cluster_ref = "c1";
  EdgeUnit ghost;
  ghost.metadata.name = "ghost";
  const kube::Context ctx;

  auto dup = Create(ctx, *crdcli_, unit);
  EXPECT_EQ(dup.status().code(), absl::StatusCode::kAlreadyExists);
  EXPECT_EQ(dup.status().message(), "the edgeunit eu1 already exists, err: edgeunits.core.vorn.io \"eu1\" already exists");

  auto missing = Update(ctx, *crdcli_, ghost);
  EXPECT_EQ(missing.status(),
            absl::NotFoundError("the edgeunit ghost not found, err: edgeunits.core.vorn.io \"ghost\" not found"));
  EXPECT_EQ(Delete(ctx, *crdcli_, "ghost"),
            absl::NotFoundError("the edgeunit ghost not found, err: edgeunits.core.vorn.io \"ghost\" not found"));

  // A refusal of the admission webhook is any other API error.
  struct Case {
    std::string method;
    std::function<absl::Status()> call;
    std::string want;
  };
  // The POST row uses ghost because eu1 exists already and would collide by itself. The calls are
  // wrapped in lambdas so that they run in the loop, after their fault has been set.
  const std::vector<Case> cases = {
      {"POST", [&] { return Create(ctx, *crdcli_, ghost).status(); }, "failed to create the edgeunit ghost, err: denied"},
      {"PUT", [&] { return Update(ctx, *crdcli_, unit).status(); }, "failed to update the edgeunit eu1, err: denied"},
      {"DELETE", [&] { return Delete(ctx, *crdcli_, "eu1"); }, "failed to delete edgeunit eu1, err: denied"},
  };
  for (const Case& c : cases) {
    // The fault is set right before its call and matched by HTTP method. The update and delete
    // further down need normal answers again, so no fault may outlive its own call.
    server_->InjectFault({.method = c.method, .path_contains = "edgeunits", .status = 400, .message = "denied"});
    EXPECT_EQ(c.call(), absl::InternalError(c.want)) << c.method;
  }

  // The stored resource version is copied in just before the update, so that the PUT refers to the
  // object as it stands on the server.
  unit.metadata.resource_version = Stored("eu1")->metadata.resource_version;
  auto updated = Update(ctx, *crdcli_, unit);
  ASSERT_TRUE(updated.ok()) << updated.status();
  EXPECT_EQ(updated->metadata.name, "eu1");
  EXPECT_TRUE(Delete(ctx, *crdcli_, "eu1").ok());
  // Reading the unit back proves that the delete reached the server; a status from Delete alone
  // would not show it.
  EXPECT_THAT(std::string(Stored("eu1").status().message()), StartsWith("edgeunits.core.vorn.io \"eu1\" not found"));
}

}  // namespace
}  // namespace vorn::portune::biz::edgeunit
