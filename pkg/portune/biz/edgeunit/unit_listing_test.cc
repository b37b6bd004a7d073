/*
 * Checks that UnitListing pairs the cache's units with their answers in both orders, hands back
 * the same listing while the change count stands still, and makes a new one once it moves. Each
 * test puts a settable in-memory cache in front of a UnitAnswers whose build copies the unit's
 * name, so an answer paired with the wrong unit shows as a name mismatch. The last test lists from
 * several threads while the cache is being replaced.
 */
#include "pkg/portune/biz/edgeunit/unit_listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorn::portune::biz::edgeunit {
namespace {

namespace kube = ::vorn::kubeclient;

struct Answer {
  std::string name;
};

using Units = std::vector<std::shared_ptr<const EdgeUnit>>;

// The creation second is 1000 + (i * 7) % n, plus one for unit-1. For n = 5 that gives 1000, 1003,
// 1004, 1001, 1003: unit-2 is the newest, and unit-1 ties with unit-4.
Units MakeUnits(int n) {
  Units units;
  for (int i = 0; i < n; ++i) {
    auto u = std::make_shared<EdgeUnit>();
    u->metadata.name = "unit-" + std::to_string(i);
    // Not in the units' order, and two of the same age.
    u->metadata.creation_timestamp = kube::Time::FromSeconds(1000 + (i * 7) % n + (i == 1 ? 1 : 0));
    units.push_back(std::move(u));
  }
  return units;
}

// A cache a test changes, counting its changes as the informer's store does.
class ChangingUnits final : public EdgeUnitInformer {
 public:
  explicit ChangingUnits(Units units) : EdgeUnitInformer(nullptr), units_(std::move(units)) {}
  // Units and count move under one lock. Current reads the count before it lists, so a Replace
  // between those two calls stamps new units with the old count, and the next Current merely makes
  // the listing again.
  void Replace(Units units) {
    std::lock_guard lock(mu_);
    units_ = std::move(units);
    ++changes_;
  }
  absl::StatusOr<std::shared_ptr<const EdgeUnit>> Get(const std::string&) const override {
    return absl::UnimplementedError("not asked");
  }
  absl::StatusOr<Units> List(const EdgeUnitListOptions&) const override {
    std::lock_guard lock(mu_);
    if (!fail_.ok()) return fail_;
    return units_;
  }
  uint64_t Changes() const override {
    std::lock_guard lock(mu_);
    return changes_;
  }
  // The count moves here too: with an unchanged count, Current would return its kept listing and
  // never reach List to see the error. Passing OkStatus ends the failure, with the units as they
  // were.
  void Fail(absl::Status status) {
    std::lock_guard lock(mu_);
    fail_ = std::move(status);
    ++changes_;
  }

 private:
  mutable std::mutex mu_;
  Units units_;
  uint64_t changes_ = 0;
  absl::Status fail_;
};

std::vector<std::string> Names(const UnitListing<Answer>::Listing& listing, bool newest_first) {
  std::vector<std::string> out;
  for (size_t k = 0; k < listing.units.size(); ++k) {
    // Indexing by k needs newest_first to be as long as units, one index for each unit.
    const auto& listed = listing.units[newest_first ? listing.newest_first[k] : k];
    EXPECT_EQ(listed.answer->name, listed.unit->metadata.name);
    out.push_back(listed.answer->name);
  }
  return out;
}

TEST(UnitListingTest, ListsTheCacheInItsOrderAndNewestFirstWithGetsAnswers) {
  std::atomic<int> builds = 0;
  UnitAnswers<Answer> answers([&builds](const EdgeUnit& u, Answer& a) {
    ++builds;
    a.name = u.metadata.name;
  });
  const Units units = MakeUnits(100);
  ChangingUnits cache(units);
  // Asked for before any listing exists, so this builds and keeps the answer of units[3]. Current
  // then finds it through Shared and builds the other 99, which is why the count below is 100 and
  // the addresses match.
  const Answer& got_first = answers.Get(units[3]);
  UnitListing<Answer> listing(answers);

  auto current = listing.Current(cache);
  ASSERT_TRUE(current.ok()) << current.status();
  std::vector<std::string> in_order;
  for (const auto& u : units) in_order.push_back(u->metadata.name);
  EXPECT_EQ(Names(**current, false), in_order);
  Units sorted = units;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return integration::kube::CreationTimestampDescLess(*a, *b); });
  std::vector<std::string> newest;
  for (const auto& u : sorted) newest.push_back(u->metadata.name);
  EXPECT_EQ(Names(**current, true), newest);
  EXPECT_EQ((*current)->units[3].answer.get(), &got_first);
  EXPECT_EQ(builds, 100);

  // Unchanged: the very same listing; nothing built again.
  EXPECT_EQ(*listing.Current(cache), *current);
  EXPECT_EQ(builds, 100);
}

TEST(UnitListingTest, AChangeOfTheCacheShowsInTheNextListing) {
  UnitAnswers<Answer> answers([](const EdgeUnit& u, Answer& a) { a.name = u.metadata.name; });
  Units units = MakeUnits(5);
  ChangingUnits cache(units);
  UnitListing<Answer> listing(answers);
  ASSERT_TRUE(listing.Current(cache).ok());
  // Answers are keyed by the object's address, so the rename needs a new object to get a new
  // answer. The cache holds its own copy of the vector and sees none of this until Replace.
  auto renamed = std::make_shared<EdgeUnit>(*units[0]);
  renamed->metadata.name = "renamed";
  units[0] = renamed;
  units.pop_back();
  cache.Replace(units);
  auto current = listing.Current(cache);
  ASSERT_TRUE(current.ok());
  EXPECT_EQ(Names(**current, false), (std::vector<std::string>{"renamed", "unit-1", "unit-2", "unit-3"}));
  // A cache that cannot be read is an error, and is asked again next time.
  cache.Fail(absl::InternalError("gone"));
  EXPECT_EQ(listing.Current(cache).status(), absl::InternalError("gone"));
  cache.Fail(absl::OkStatus());
  // The failed call stored nothing, so the kept listing still carries count 1 while the cache is
  // at 3, and the units are listed afresh.
  EXPECT_TRUE(listing.Current(cache).ok());
}

TEST(UnitListingTest, ListsAtOnceWhileTheCacheChangesEachSeeAWholeListing) {
  UnitAnswers<Answer> answers([](const EdgeUnit& u, Answer& a) { a.name = u.metadata.name; });
  ChangingUnits cache(MakeUnits(50));
  UnitListing<Answer> listing(answers);
  std::atomic<int> wrong = 0;
  std::atomic<bool> done = false;
  std::vector<std::thread> lists;
  for (int t = 0; t < 8; ++t) {
    lists.emplace_back([&] {
      while (!done) {
        auto current = listing.Current(cache);
        // The cache starts with 50 units and is replaced by 40 to 49, so fewer than 40 matches no
        // state it ever had. A failed result must not be dereferenced, hence the continue below.
        if (!current.ok() || (*current)->units.size() < 40 || (*current)->newest_first.size() != (*current)->units.size()) {
          ++wrong;
          continue;
        }
        for (const auto& listed : (*current)->units) {
          if (listed.answer->name != listed.unit->metadata.name) ++wrong;
        }
      }
    });
  }
  for (int change = 0; change < 50; ++change) cache.Replace(MakeUnits(40 + change % 10));
  done = true;
  // The threads loop until done is set, so it has to come before the joins. They use the listing,
  // answers and cache by reference and must end before those go out of scope.
  for (std::thread& t : lists) t.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace vorn::portune::biz::edgeunit
