#include "pkg/utils/cache/thread_slots.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace vorn::utils::cache {
namespace {

struct Kept {
  std::string key;
  std::shared_ptr<int> held;
};

TEST(ThreadSlotsTest, AValueIsFoundOnlyByItsOwnerThreadAndHash) {
  ThreadSlots<Kept, 4> one;
  ThreadSlots<Kept, 4> other;
  EXPECT_EQ(one.Find(7), nullptr);
  one.Fill(7).key = "seven";
  ASSERT_NE(one.Find(7), nullptr);
  EXPECT_EQ(one.Find(7)->key, "seven");
  // Another owner sharing the thread's slots never sees it, whatever the hash.
  EXPECT_EQ(other.Find(7), nullptr);
  // Nor does another thread.
  std::thread([&] { EXPECT_EQ(one.Find(7), nullptr); }).join();
  EXPECT_EQ(one.Find(7)->key, "seven");
  // Filling the slot again for the same owner and hash keeps what it holds.
  EXPECT_EQ(one.Fill(7).key, "seven");
}

TEST(ThreadSlotsTest, FillingReplacesWhatTheSlotHeldAndDropsIt) {
  ThreadSlots<Kept, 1> slots;  // one slot: every hash shares it
  auto value = std::make_shared<int>(1);
  slots.Fill(1) = {"first", value};
  EXPECT_EQ(value.use_count(), 2);
  Kept& second = slots.Fill(2);
  EXPECT_TRUE(second.key.empty()) << "a slot taken over starts empty";
  EXPECT_EQ(value.use_count(), 1) << "the value it replaced is dropped";
  EXPECT_EQ(slots.Find(1), nullptr);
  second.key = "second";
  EXPECT_EQ(slots.Find(2)->key, "second");
}

TEST(ThreadSlotsTest, AnOwnerMadeWhereAnotherWasNeverSeesItsValues) {
  std::optional<ThreadSlots<Kept, 4>> slots;
  slots.emplace();
  const auto first = slots->id();
  slots->Fill(3).key = "old owner";
  slots.reset();
  slots.emplace();  // most likely at the very same address
  EXPECT_NE(slots->id(), first);
  EXPECT_EQ(slots->Find(3), nullptr);
  EXPECT_TRUE(slots->Fill(3).key.empty());
}

TEST(ThreadSlotsTest, AThreadsValuesEndWithIt) {
  ThreadSlots<Kept, 4> slots;
  auto value = std::make_shared<int>(1);
  std::thread([&] { slots.Fill(5).held = value; }).join();
  EXPECT_EQ(value.use_count(), 1);
}

}  // namespace
}  // namespace vorn::utils::cache
