#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <random>
#include <vector>

#include "pkg/kubeclient/client/rate_limiter.h"
#include "pkg/kubeclient/client/token_bucket.h"
#include "test/support/bounded_wait.h"

namespace vorn::kubeclient::inline client {
namespace {

using namespace std::chrono_literals;
using TimePoint = Clock::TimePoint;

constexpr double kQps = 5;
constexpr Clock::Duration kTick = 200ms;  // 1 / kQps
const absl::Status kCanceled = absl::CancelledError("context canceled");
const absl::Status kWouldExceed = absl::DeadlineExceededError("rate: Wait(n=1) would exceed context deadline");

// Whether callers going at these times stay within a bucket of qps and burst
// that is full at `start`.
::testing::AssertionResult KeepsTheRate(std::vector<TimePoint> went, double qps, int burst, TimePoint start) {
  std::sort(went.begin(), went.end());
  double tokens = burst;
  TimePoint last = start;
  for (size_t i = 0; i < went.size(); ++i) {
    tokens = std::min<double>(burst, tokens + std::chrono::duration<double>(went[i] - last).count() * qps);
    last = went[i];
    if (tokens < 1 - 1e-6) {
      return ::testing::AssertionFailure() << "caller " << i << " went at " << (went[i] - start) / 1ms
                                           << " ms with " << tokens << " tokens";
    }
    tokens -= 1;
  }
  return ::testing::AssertionSuccess();
}

// Callers come, wait for their slots, go, or leave before them, at random;
// some may wait only so long. Whatever they do, those who go keep the rate,
// nobody's slot is past how long it would wait, a caller's slot only moves
// earlier, the callers keep their order, and the k-th caller waiting goes
// within k refills: nobody waits for one who left.
TEST(TokenBucketTest, CallersWhoLeaveKeepNoPlaceAndThoseWhoGoKeepTheRate) {
  for (int burst : {1, 3, 10}) {
    for (unsigned seed = 1; seed <= 30; ++seed) {
      SCOPED_TRACE(::testing::Message() << "burst " << burst << ", seed " << seed);
      std::mt19937 random(seed);
      const TimePoint start{};
      TimePoint now = start;
      TokenBucket bucket(kQps, burst, now);
      std::vector<TimePoint> went;
      // Booking order is id order.
      std::map<TokenBucket::WaiterId, TimePoint> waiting;
      TokenBucket::WaiterId next_id = 0;
      for (int step = 0; step < 600; ++step) {
        const int what = std::uniform_int_distribution<int>(0, 9)(random);
        if (what < 4) {
          std::optional<Clock::Duration> longest;
          if (what == 0) longest = std::uniform_int_distribution<int>(0, 3000)(random) * 1ms;
          const TokenBucket::WaiterId id = next_id++;
          const auto slot = bucket.Book(now, longest ? now + *longest : TimePoint::max(), id);
          if (!slot) {
            EXPECT_TRUE(longest) << "refused a caller who waits for ever";
            continue;
          }
          EXPECT_GE(*slot, now);
          if (longest) {
            EXPECT_LE(*slot, now + *longest);
          }
          if (*slot == now) {
            went.push_back(now);
          } else {
            waiting[id] = *slot;
          }
        } else if (what < 7 && !waiting.empty()) {
          auto it = std::next(waiting.begin(), std::uniform_int_distribution<size_t>(0, waiting.size() - 1)(random));
          bucket.GiveBack(it->first, now);
          waiting.erase(it);
        } else {
          now += std::uniform_int_distribution<int>(0, 150)(random) * 1ms;
        }
        int k = 0;
        TimePoint before = TimePoint::min();
        for (auto it = waiting.begin(); it != waiting.end();) {
          const TimePoint slot = bucket.SlotOf(it->first);
          ASSERT_LE(slot, it->second) << "caller " << it->first << " moved later";
          ASSERT_GT(slot, before) << "caller " << it->first << " passed one ahead of it";
          before = slot;
          if (slot <= now) {
            went.push_back(slot);
            bucket.Went(it->first);
            it = waiting.erase(it);
            continue;
          }
          ASSERT_LE(slot - now, ++k * kTick + 1us) << "caller " << it->first << " waits behind callers who left";
          it->second = slot;
          ++it;
        }
      }
      EXPECT_TRUE(KeepsTheRate(went, kQps, burst, start));
      for (const auto& [id, slot] : waiting) bucket.GiveBack(id, now);
      const auto lone = bucket.Book(now, TimePoint::max(), next_id);
      ASSERT_TRUE(lone);
      EXPECT_LE(*lone - now, kTick);
    }
  }
}

// One caller's wait on the limiter, in a thread of its own; a waiter still
// asleep when it goes leaves, so that its thread ends. Its result is bounded
// in real time: the waits end on the clock's moves, not on time.
struct Waiter : testsupport::StoppableCall<absl::Status> {
  Waiter(TokenBucketRateLimiter& limiter, std::optional<Clock::Duration> longest)
      : StoppableCall([&limiter, longest](const std::stop_token& leave) { return limiter.Wait(leave, longest); }) {}
};

enum class Leaving { kNobody, kFirstToLast, kLastToFirst, kEveryOther };

struct WaitCase {
  std::string name;
  // Callers that wait ahead of the probe, for ever, with a burst of one taken.
  int ahead;
  Leaving leaving;
  // The probe books before those that leave do: it waits behind them first.
  bool probe_first;
  // How long the probe waits at most.
  std::optional<Clock::Duration> longest;
  absl::Status want;
  // When the probe goes on the clock; for a probe refused at once, when the
  // caller right after it goes, who finds its place free.
  Clock::Duration goes_at;

  friend void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }
};

class LimiterWaitTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(LimiterWaitTest, ProbeGoesAtItsSlotOrIsRefusedAtOnce) {
  const WaitCase& c = GetParam();
  auto clock = std::make_shared<FakeClock>();
  TokenBucketRateLimiter limiter(kQps, 1, clock);
  ASSERT_TRUE(limiter.TryAccept());
  // One after the other, so that caller i holds slot i + 1.
  std::vector<std::unique_ptr<Waiter>> ahead;
  for (int i = 0; i < c.ahead; ++i) {
    ahead.push_back(std::make_unique<Waiter>(limiter, std::nullopt));
    ASSERT_TRUE(clock->WaitForSleepers(i + 1, 20s));
  }
  std::vector<int> leave;
  for (int i = 0; i < c.ahead; ++i) {
    if (c.leaving == Leaving::kFirstToLast || c.leaving == Leaving::kLastToFirst ||
        (c.leaving == Leaving::kEveryOther && i % 2 == 1)) {
      leave.push_back(i);
    }
  }
  if (c.leaving == Leaving::kLastToFirst) std::reverse(leave.begin(), leave.end());
  std::optional<Waiter> probe;
  if (c.probe_first) {
    probe.emplace(limiter, c.longest);
    ASSERT_TRUE(clock->WaitForSleepers(c.ahead + 1, 20s));
  }
  for (int i : leave) {
    ahead[i]->Stop();
    ASSERT_EQ(ahead[i]->Result(), kCanceled) << i;
  }
  const int staying = c.ahead - static_cast<int>(leave.size());

  if (!probe) probe.emplace(limiter, c.longest);
  std::optional<Waiter> next;
  Waiter* goes = &*probe;
  if (!c.want.ok()) {
    const auto refused = probe->Result();
    ASSERT_TRUE(refused) << "a refused wait ends without the clock moving";
    EXPECT_EQ(*refused, c.want);
    next.emplace(limiter, std::nullopt);
    goes = &*next;
  }
  ASSERT_TRUE(clock->WaitForSleepers(staying + 1, 20s));
  clock->Advance(c.goes_at - 1ns);
  // Those who stayed moved up to the first slots, in their order: the ones
  // whose slots came went, the others and the one watched sleep.
  int asleep = 1, rank = 0;
  for (int i = 0; i < c.ahead; ++i) {
    if (std::find(leave.begin(), leave.end(), i) != leave.end()) continue;
    if (++rank * kTick >= c.goes_at) {
      ++asleep;
      continue;
    }
    ASSERT_EQ(ahead[i]->Result(), absl::OkStatus()) << i;
  }
  EXPECT_TRUE(clock->WaitForSleepers(asleep, 20s));
  EXPECT_FALSE(goes->Ended());
  clock->Advance(1ns);
  EXPECT_EQ(goes->Result(), absl::OkStatus());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LimiterWaitTest,
    ::testing::Values(
        WaitCase{"HundredLeftFirstToLastThenOneWaitsOneRefill", 100, Leaving::kFirstToLast, false, std::nullopt,
                 absl::OkStatus(), kTick},
        WaitCase{"HundredLeftLastToFirstThenOneWaitsOneRefill", 100, Leaving::kLastToFirst, false, std::nullopt,
                 absl::OkStatus(), kTick},
        WaitCase{"HundredLeftThenOneWithADeadlineWaitsOneRefill", 100, Leaving::kFirstToLast, false, 1s,
                 absl::OkStatus(), kTick},
        WaitCase{"OneBehindAHundredWhoLeaveFirstToLastMovesUpToTheFirstSlot", 100, Leaving::kFirstToLast, true,
                 std::nullopt, absl::OkStatus(), kTick},
        WaitCase{"OneBehindAHundredWhoLeaveLastToFirstMovesUpToTheFirstSlot", 100, Leaving::kLastToFirst, true,
                 std::nullopt, absl::OkStatus(), kTick},
        WaitCase{"OneBehindAHundredOfWhomEveryOtherLeavesWaitsBehindTheFifty", 100, Leaving::kEveryOther, true,
                 std::nullopt, absl::OkStatus(), 51 * kTick},
        WaitCase{"EveryOtherOfAHundredLeftThenOneWaitsBehindTheFifty", 100, Leaving::kEveryOther, false,
                 std::nullopt, absl::OkStatus(), 51 * kTick},
        WaitCase{"NobodyLeftThenOneWaitsBehindAll", 3, Leaving::kNobody, false, std::nullopt, absl::OkStatus(),
                 4 * kTick},
        WaitCase{"DeadlineLaterThanItsSlotWaitsAndGoes", 3, Leaving::kNobody, false, 4 * kTick + 1ms,
                 absl::OkStatus(), 4 * kTick},
        WaitCase{"DeadlineAtItsSlotWaitsAndGoes", 3, Leaving::kNobody, false, 4 * kTick, absl::OkStatus(),
                 4 * kTick},
        WaitCase{"DeadlineBeforeItsSlotIsRefusedAtOnceAndTakesNoToken", 3, Leaving::kNobody, false,
                 4 * kTick - 1ns, kWouldExceed, 4 * kTick},
        WaitCase{"DeadlineAlreadyPassedIsRefusedAtOnce", 3, Leaving::kNobody, false, 0ns,
                 absl::DeadlineExceededError("context deadline exceeded"), 4 * kTick},
        WaitCase{"DeadlineBeforeTheSlotAfterThoseWhoStayedIsRefused", 100, Leaving::kEveryOther, false,
                 51 * kTick - 1ns, kWouldExceed, 51 * kTick}),
    [](const auto& info) { return info.param.name; });

// Callers waiting at once, some of which would wait only so long, each book
// a slot of their own: one goes every refill, and those whose slots would
// come too late are refused before the clock moves.
TEST(LimiterConcurrencyTest, CallersWaitingAtOnceGoOneEveryRefill) {
  constexpr int kCallers = 64, kBurst = 4;
  constexpr Clock::Duration kShortWait = 10 * kTick + kTick / 2;
  auto clock = std::make_shared<FakeClock>();
  TokenBucketRateLimiter limiter(kQps, kBurst, clock);
  std::atomic<int> went{0}, refused{0};
  std::promise<void> go;
  std::shared_future<void> started(go.get_future());
  // Each stopped when the test leaves, however it leaves.
  std::vector<std::unique_ptr<testsupport::StoppableCall<absl::Status>>> callers;
  for (int i = 0; i < kCallers; ++i) {
    std::optional<Clock::Duration> longest;
    if (i % 2 == 1) longest = kShortWait;
    callers.push_back(std::make_unique<testsupport::StoppableCall<absl::Status>>(
        [&, longest](const std::stop_token& leave) {
          started.wait();
          absl::Status st = limiter.Wait(leave, longest);
          ++(st.ok() ? went : refused);
          return st;
        }));
  }
  go.set_value();
  auto settled = [&](int want_went) {
    return testsupport::WaitUntil(
        [&] { return went.load() == want_went && went.load() + refused.load() + clock->Sleepers() == kCallers; });
  };
  ASSERT_TRUE(settled(kBurst)) << went.load() << " went, " << refused.load() << " refused";
  // Of the callers with the short wait, only those among the burst or in
  // the first ten slots go.
  EXPECT_GE(refused.load(), kCallers / 2 - kBurst - 10);
  const int waiting = kCallers - kBurst - refused.load();
  for (int step = 1; step <= waiting; ++step) {
    clock->Advance(kTick);
    ASSERT_TRUE(settled(kBurst + step)) << "after " << step << " refills: " << went.load() << " went";
  }
  for (int i = 0; i < kCallers; ++i) {
    const auto ended = callers[i]->Result();
    ASSERT_TRUE(ended) << i << " did not end";
    const absl::Status& st = *ended;
    if (i % 2 == 0) {
      EXPECT_TRUE(st.ok()) << i << ": " << st;
    } else if (!st.ok()) {
      EXPECT_EQ(st, kWouldExceed) << i;
    }
  }
}

}  // namespace
}  // namespace vorn::kubeclient::client
