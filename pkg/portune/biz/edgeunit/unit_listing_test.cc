#include "pkg/portune/biz/edgeunit/unit_answers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace vorn::portune::biz::edgeunit {
namespace {

struct Answer {
  std::string name;
};

using Units = std::vector<std::shared_ptr<const EdgeUnit>>;

Units MakeUnits(int n) {
  Units units;
  for (int i = 0; i < n; ++i) {
    auto u = std::make_shared<EdgeUnit>();
    u->metadata.name = "unit-" + std::to_string(i);
    units.push_back(std::move(u));
  }
  return units;
}

std::vector<const Answer*> AnswersOf(UnitAnswers<Answer>& answers, const Units& units) {
  std::vector<const Answer*> got;
  answers.ForEach(units, [&got](const Answer& a) { got.push_back(&a); });
  return got;
}

// Enough units for every shard, some asked for twice and out of order.
TEST(UnitAnswersTest, ForEachGivesGetsAnswersInTheUnitsOrder) {
  std::atomic<int> builds = 0;
  UnitAnswers<Answer> answers([&builds](const EdgeUnit& u, Answer& a) {
    ++builds;
    a.name = u.metadata.name;
  });
  const Units units = MakeUnits(100);
  Units asked(units.rbegin(), units.rbegin() + 10);
  asked.insert(asked.end(), units.begin(), units.end());
  const Answer& got_first = answers.Get(units[3]);

  const std::vector<const Answer*> got = AnswersOf(answers, asked);
  ASSERT_EQ(got.size(), asked.size());
  for (std::size_t i = 0; i < asked.size(); ++i) {
    EXPECT_EQ(got[i]->name, asked[i]->metadata.name) << i;
    EXPECT_EQ(got[i], &answers.Get(asked[i])) << i;
  }
  EXPECT_EQ(got[10 + 3], &got_first);
  EXPECT_EQ(builds, 100);
  EXPECT_EQ(AnswersOf(answers, asked), got);
  EXPECT_EQ(builds, 100);
  EXPECT_TRUE(AnswersOf(answers, {}).empty());
}

TEST(UnitAnswersTest, ListsAtOnceEachGetTheirUnitsAnswers) {
  UnitAnswers<Answer> answers([](const EdgeUnit& u, Answer& a) { a.name = u.metadata.name; });
  const Units units = MakeUnits(200);
  std::vector<std::thread> lists;
  std::atomic<int> wrong = 0;
  for (int t = 0; t < 8; ++t) {
    lists.emplace_back([&, t] {
      // Each list its own window of the units, overlapping the others'.
      const Units mine(units.begin() + t * 10, units.begin() + t * 10 + 120);
      for (int round = 0; round < 20; ++round) {
        const std::vector<const Answer*> got = AnswersOf(answers, mine);
        for (std::size_t i = 0; i < mine.size(); ++i) {
          if (got[i]->name != mine[i]->metadata.name) ++wrong;
        }
      }
    });
  }
  for (std::thread& t : lists) t.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace vorn::portune::biz::edgeunit
