/*
 * Exercises the list helpers and the paging functions with small inputs whose results can be
 * worked out by hand. The list tests look at early stops and at the -1 that stands for no match.
 * The paging tests feed the window from ToOffsetLimit into PageList and check the page records
 * separately, with zero and negative sizes among the inputs.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "pkg/utils/slices/paging.h"
#include "pkg/utils/slices/slices.h"

namespace vorn::utils::slices {
namespace {

TEST(Slices, ConvAndConvE) {
  std::vector<int> src = {1, 2, 3, 4, 5};
  EXPECT_EQ(Conv(src, [](int v) { return std::to_string(v * 2); }), (std::vector<std::string>{"2", "4", "6", "8", "10"}));
  // Counting the calls shows that ConvE stops at the failing element: 3 fails, so 4 and 5 are
  // never mapped.
  int calls = 0;
  auto failed = ConvE(src, [&](int v) -> absl::StatusOr<int> {
    ++calls;
    if (v == 3) return absl::InvalidArgumentError("third");
    return v;
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.status().message(), "third");
  EXPECT_EQ(calls, 3);
  auto ok = ConvE(src, [](int v) -> absl::StatusOr<int> { return -v; });
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->back(), -5);
}

TEST(Slices, FilterMatchForeachIn) {
  std::vector<int> empty;
  EXPECT_TRUE(Filter(empty, [](int) { return true; }).empty());
  EXPECT_EQ(MatchItem(empty, [](int) { return true; }), -1);
  std::vector<int> v = {4, 5, 6, 5};
  EXPECT_EQ(Filter(v, [](int x) { return x == 5; }), (std::vector<int>{5, 5}));
  EXPECT_EQ(MatchItem(v, [](int x) { return x > 4; }), 1);
  // Index 0 returns true and goes on, index 1 returns false and stops. That makes two visits, and
  // a stop asked for by the visitor still counts as success.
  int visited = 0;
  EXPECT_TRUE(Foreach(v, [&](int i, int) {
                visited++;
                return std::pair{i < 1, absl::OkStatus()};
              }).ok());
  EXPECT_EQ(visited, 2);
  // At index 2 the visitor says both "go on" and "failed". The status is looked at first, so the
  // error is returned.
  EXPECT_EQ(Foreach(v, [](int i, int) { return std::pair{true, i == 2 ? absl::InternalError("x") : absl::OkStatus()}; })
                .message(),
            "x");
  std::vector<std::string> names = {"a", "b"};
  EXPECT_EQ(In(names, std::string("b")), 1);
  EXPECT_FALSE(Contains(names, std::string("c")));
}

TEST(Paging, OffsetsAndLists) {
  struct Case {
    int64_t page, size, offset, limit;
  } cases[] = {{3, 0, 20, 10}, {0, 0, 0, 0}, {-1, 25, 0, 25}, {1, 10, 0, 10}, {2, 5, 5, 5}};
  // Page 3 with size 0 takes the default of 10 and starts at (3 - 1) * 10 = 20. Pages 0 and -1
  // give offset 0 and leave the size as it came.
  for (const auto& c : cases) {
    auto r = ToOffsetLimit(c.page, c.size);
    EXPECT_EQ(r.offset, c.offset) << c.page << "/" << c.size;
    EXPECT_EQ(r.limit, c.limit) << c.page << "/" << c.size;
  }
  std::vector<int> items(25);
  std::iota(items.begin(), items.end(), 0);
  // The list ends at 25, so the window 20 to 30 is cut to five elements. An offset of 30 lies past
  // the end and gives an empty list, and limit 0 at offset 5 runs to the end, giving 20.
  EXPECT_EQ(PageList(items, 20, 10), (std::vector<int>{20, 21, 22, 23, 24}));
  EXPECT_TRUE(PageList(items, 30, 10).empty());
  EXPECT_EQ(PageList(items, 5, 0).size(), 20u);
  // Negative page sizes must never cut outside the list.
  auto neg = ToOffsetLimit(3, -4);
  // Page 3 of size -4 gives offset -8 and limit -4. The call below has a valid offset, so there
  // the negative limit alone must empty the result.
  EXPECT_TRUE(PageList(items, neg.offset, neg.limit).empty());
  EXPECT_TRUE(PageList(items, 0, -4).empty());
}

TEST(Paging, NegativePageSizesAreRefusedByName) {
  // Size 0 passes because it asks for the default and is not an error.
  for (int64_t size : {int64_t{0}, int64_t{1}, int64_t{2147483647}}) EXPECT_TRUE(CheckPageSize(size).ok()) << size;
  for (int64_t size : {int64_t{-1}, int64_t{-10}, int64_t{-2147483648LL}}) {
    absl::Status st = CheckPageSize(size);
    EXPECT_EQ(st.code(), absl::StatusCode::kInvalidArgument) << size;
    EXPECT_EQ(st.message(), "pageSize must not be negative") << size;
  }
}

TEST(Paging, ResponseRecords) {
  struct Case {
    int32_t page, size, total;
    PageRecord want;
  } cases[] = {{0, 0, 25, {25, 1, 10, 3}}, {-1, 0, 57, {57, -1, 57, 1}}, {-1, 0, 0, {0, -1, 0, 1}},
               {2, 10, 20, {20, 2, 10, 2}}, {1, 10, 5, {5, 1, 10, 1}},    {1, -5, 20, {20, 1, -5, 1}}};
  // A total of 25 at the default size 10 needs 25 / 10 = 2 full pages and one more for the rest,
  // so 3, while 20 divides evenly into 2. An empty list and a negative size both report one page.
  for (const auto& c : cases) {
    auto r = NewRespPagination(c.page, c.size, c.total);
    EXPECT_EQ(r.total, c.want.total);
    EXPECT_EQ(r.page, c.want.page);
    EXPECT_EQ(r.page_size, c.want.page_size) << c.page << "/" << c.size << "/" << c.total;
    EXPECT_EQ(r.pages, c.want.pages) << c.page << "/" << c.size << "/" << c.total;
  }
}

}  // namespace
}  // namespace vorn::utils::slices
