/*
 * Checks that a load returns the last stored value, in the storing thread and in others, and that
 * a pointer loaded earlier outlives later stores.
 */
#include "pkg/utils/snapshot/published.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

namespace vorn::utils::snapshot {
namespace {

TEST(PublishedTest, ReadersSeeTheLastStoreAndKeepWhatTheyLoaded) {
  Published<int> p(std::make_shared<const int>(1));
  std::shared_ptr<const int> first = p.Load();
  EXPECT_EQ(*first, 1);
  p.Store(std::make_shared<const int>(2));
  EXPECT_EQ(*p.Load(), 2);
  EXPECT_EQ(*first, 1);  // still held after the store
  // A new thread has no copy yet, so its first load must fetch the current value.
  std::thread([&] { EXPECT_EQ(*p.Load(), 2); }).join();
  p.Store(nullptr);
  // A stored null comes back as a pointer that tests false.
  EXPECT_FALSE(p.Load());
}

TEST(PublishedTest, AHolderMadeWhereAnotherWasNeverAnswersWithItsValue) {
  // The optional keeps the holder in its own storage, so the second emplace reuses the address.
  std::optional<Published<int>> p;
  p.emplace(std::make_shared<const int>(1));
  EXPECT_EQ(*p->Load(), 1);
  p.reset();
  p.emplace(std::make_shared<const int>(2));  // same address, same publish count
  EXPECT_EQ(*p->Load(), 2);
}

TEST(PublishedTest, ConcurrentReadersNeverGoBackwards) {
  Published<int> p(std::make_shared<const int>(0));
  constexpr int kLast = 2000;
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      int seen = 0;
      // Each reader runs until it sees the last value, so the joins below also show that the final
      // store reaches every reader.
      while (seen < kLast) {
        const int now = *p.Load();
        ASSERT_GE(now, seen);
        seen = now;
      }
    });
  }
  for (int i = 1; i <= kLast; ++i) p.Store(std::make_shared<const int>(i));
  for (auto& r : readers) r.join();
}

}  // namespace
}  // namespace vorn::utils::snapshot
