#include "pkg/utils/grpc/held_answers.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vorn::utils::grpc {
namespace {

using namespace std::chrono_literals;
using Time = HeldAnswers::Time;

constexpr auto kHeldGrace = 10ms;

// A time on the fake clock, `ms` after its origin.
Time At(int ms) { return Time{} + std::chrono::milliseconds(ms); }

// A port's held answers with connections whose callbacks, called under the
// sum's lock, only note what they were told, as a connection's only post.
class FakePort {
 public:
  explicit FakePort(uint64_t bound) : held(bound, kHeldGrace, [this] { return now; }) {}

  struct Connection {
    std::string name;
    HeldAnswers::Entry entry;
    int rooms = 0;
  };

  Connection& Named(const std::string& name) {
    for (Connection& c : connections_) {
      if (c.name == name) return c;
    }
    Connection& c = connections_.emplace_back();
    c.name = name;
    c.entry.give_up = [this, &c] { give_ups.push_back(c.name); };
    c.entry.room = [&c] { ++c.rooms; };
    return c;
  }
  void Set(const std::string& name, uint64_t bytes, int moved_ms) {
    held.Set(Named(name).entry, bytes, At(moved_ms));
  }
  uint64_t TakeAsked(const std::string& name) { return held.TakeAsked(Named(name).entry); }
  void WaitForRoom(const std::string& name) { held.WaitForRoom(Named(name).entry); }
  void Release(const std::string& name) { held.Release(Named(name).entry); }
  int Rooms(const std::string& name) { return Named(name).rooms; }
  // What each connection was asked, taken as the connection takes it.
  std::map<std::string, uint64_t> TakeAllAsked() {
    std::map<std::string, uint64_t> asked;
    for (Connection& c : connections_) {
      if (const uint64_t bytes = held.TakeAsked(c.entry); bytes > 0) asked[c.name] = bytes;
    }
    return asked;
  }

  Time now = At(0);
  std::vector<std::string> give_ups;  // in the order asked
  HeldAnswers held;

 private:
  std::list<Connection> connections_;
};

struct Holding {
  std::string name;
  uint64_t bytes;
  int moved_ms;
};

// Who is asked to give up, in what order and how much, when the port's
// timer looks: the stale ones, least recently moved first, for what takes
// the sum past the bound. The first rows report in an order that is not the
// moves' own, so only the moves can give the order.
TEST(HeldAnswers, AsksTheStaleLeastRecentlyMovedFirstForWhatIsPastTheBound) {
  struct Case {
    std::string name;
    uint64_t bound;
    std::vector<Holding> holding;
    int now_ms;
    std::vector<std::string> give_ups;
    std::map<std::string, uint64_t> asked;
  };
  const std::vector<Case> cases = {
      {"the least recently moved gives first, across connections",
       100, {{"a", 30, 5}, {"b", 30, 0}, {"c", 100, 3}}, 20, {"b", "c"}, {{"b", 30}, {"c", 30}}},
      {"the least recently moved gives all that is past the bound",
       100, {{"a", 80, 1}, {"b", 80, 2}}, 20, {"a"}, {{"a", 60}}},
      {"none gives more than it holds",
       100, {{"a", 10, 1}, {"b", 10, 0}, {"c", 200, 19}}, 40, {"b", "a", "c"}, {{"a", 10}, {"b", 10}, {"c", 100}}},
      {"a reader within its grace keeps its answers",
       100, {{"a", 150, 15}, {"b", 20, 0}}, 20, {"b"}, {{"b", 20}}},
      {"stale from the end of its grace on",
       100, {{"a", 60, 10}, {"b", 60, 11}}, 20, {"a"}, {{"a", 20}}},
      {"within the bound none is asked", 100, {{"a", 60, 0}, {"b", 40, 0}}, 20, {}, {}},
      {"no bound", 0, {{"a", 1000, 0}}, 20, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePort port(c.bound);
    uint64_t sum = 0;
    // Reported while none is stale: only the timer's look asks.
    for (const Holding& h : c.holding) {
      port.Set(h.name, h.bytes, h.moved_ms);
      sum += h.bytes;
    }
    EXPECT_TRUE(port.give_ups.empty());
    EXPECT_EQ(port.held.Bytes(), sum);
    EXPECT_EQ(port.held.Over(), c.bound > 0 && sum > c.bound);

    port.now = At(c.now_ms);
    port.held.Enforce(port.now);
    EXPECT_EQ(port.give_ups, c.give_ups);
    EXPECT_EQ(port.TakeAllAsked(), c.asked);
  }
}

// A connection asked is not asked again for the same bytes until it looks;
// what it kept then, the next stale one gives; a report that takes the sum
// past the bound asks at once.
TEST(HeldAnswers, AsksForWhatIsPastTheBoundOnceUntilTheConnectionLooks) {
  FakePort port(100);
  port.now = At(20);
  port.Set("a", 80, 0);
  port.Set("b", 80, 5);
  EXPECT_EQ(port.give_ups, std::vector<std::string>{"a"});
  port.held.Enforce(At(20));
  port.held.Enforce(At(30));
  EXPECT_EQ(port.give_ups, std::vector<std::string>{"a"});

  // a's reader took some meanwhile: it keeps what it holds, b gives.
  EXPECT_EQ(port.TakeAsked("a"), 60u);
  EXPECT_EQ(port.TakeAsked("a"), 0u);
  port.held.SetMoved(port.Named("a").entry, At(25));
  port.held.Enforce(At(30));
  EXPECT_EQ(port.give_ups, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(port.TakeAsked("b"), 60u);

  // b gives it up: the sum fits, and nothing more is asked.
  port.Set("b", 20, 5);
  EXPECT_FALSE(port.held.Over());
  port.held.Enforce(At(100));
  EXPECT_EQ(port.give_ups, (std::vector<std::string>{"a", "b"}));
}

// However the sum comes to fit, the flag clears and every connection that
// waited for room hears it once; one that went hears nothing.
TEST(HeldAnswers, ClearsTheFlagAndWakesTheWaitersOnceTheSumFits) {
  struct Case {
    std::string name;
    std::function<void(FakePort&)> change;
    bool fits;
    std::map<std::string, int> rooms;
  };
  const std::vector<Case> cases = {
      {"the asked one gives up what it was asked",
       [](FakePort& p) {
         EXPECT_EQ(p.TakeAsked("a"), 40u);
         p.Set("a", 40, 0);
       },
       true, {{"b", 1}, {"c", 1}}},
      {"the asked one's reader takes it all", [](FakePort& p) { p.Set("a", 0, 20); }, true, {{"b", 1}, {"c", 1}}},
      {"another's reader takes some", [](FakePort& p) { p.Set("b", 20, 20); }, true, {{"b", 1}, {"c", 1}}},
      {"the asked one goes", [](FakePort& p) { p.Release("a"); }, true, {{"b", 1}, {"c", 1}}},
      {"a waiting one goes", [](FakePort& p) { p.Release("b"); }, true, {{"c", 1}}},
      {"what is given up leaves the sum past the bound", [](FakePort& p) { p.Set("a", 50, 0); }, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePort port(100);
    port.now = At(20);
    port.Set("a", 80, 0);
    port.Set("b", 60, 15);
    ASSERT_TRUE(port.held.Over());
    ASSERT_EQ(port.give_ups, std::vector<std::string>{"a"});
    // b holds answers, c only runs calls: both wait, b twice.
    port.WaitForRoom("b");
    port.WaitForRoom("b");
    port.WaitForRoom("c");

    c.change(port);
    EXPECT_EQ(port.held.Over(), !c.fits);
    std::map<std::string, int> rooms;
    for (const char* name : {"a", "b", "c"}) {
      if (const int n = port.Rooms(name); n > 0) rooms[name] = n;
    }
    EXPECT_EQ(rooms, c.rooms);
    // Once it fits, a connection that waits has room at once.
    port.WaitForRoom("c");
    EXPECT_EQ(port.Rooms("c"), c.fits ? 2 : 0);
  }
}

// A connection that goes takes what it was asked with it: the sum asks the
// others for what is still past the bound, and never the one that went.
TEST(HeldAnswers, AConnectionThatWentAfterItWasAskedLeavesTheRestToOthers) {
  FakePort port(100);
  port.Set("a", 60, 0);
  port.Set("b", 120, 15);
  port.held.Enforce(At(20));
  ASSERT_EQ(port.give_ups, std::vector<std::string>{"a"});

  port.Release("a");
  port.Release("a");  // as its close and its end both do
  EXPECT_EQ(port.held.Bytes(), 120u);
  EXPECT_TRUE(port.held.Over());
  port.held.Enforce(At(30));
  EXPECT_EQ(port.give_ups, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(port.TakeAsked("b"), 20u);
}

// Waits for both sides of a two-thread round; gives up at `deadline`.
class RoundBarrier {
 public:
  explicit RoundBarrier(std::chrono::steady_clock::time_point deadline) : deadline_(deadline) {}
  bool Wait() {
    const uint64_t round = round_.load();
    if (arrived_.fetch_add(1) == 1) {
      arrived_.store(0);
      round_.store(round + 1);
      return true;
    }
    for (int spins = 0; round_.load() == round; ++spins) {
      if (spins < 4096) continue;
      if (std::chrono::steady_clock::now() > deadline_) return false;
      std::this_thread::yield();
    }
    return true;
  }

 private:
  const std::chrono::steady_clock::time_point deadline_;
  std::atomic<int> arrived_{0};
  std::atomic<uint64_t> round_{0};
};

// One connection takes the sum past the bound while another brings it back
// below: once both have left, the flag says what the sum is, or every
// connection would take one request at a time, and none that waits for room
// would hear of it, until a report that takes the lock. The rounds end at a
// count or a time, whichever comes first. The gap between the flag's store
// and the sum's re-read is a few instructions: about one round in a few
// thousand lands in it while both threads run at once, so it takes about a
// million rounds (a second or two) to see it every time.
TEST(HeldAnswers, TwoConnectionsAroundTheBoundLeaveTheFlagAsTheSumIs) {
  constexpr uint64_t kBound = 100;
  constexpr int kRounds = 1000000;
  HeldAnswers held(kBound, kHeldGrace, [] { return At(0); });
  std::atomic<int> give_ups{0};
  HeldAnswers::Entry pusher, lowerer;
  for (HeldAnswers::Entry* e : {&pusher, &lowerer}) {
    e->give_up = [&give_ups] { give_ups.fetch_add(1); };
    e->room = [] {};
  }
  held.Set(lowerer, 60, At(0));

  const auto budget = std::chrono::steady_clock::now() + 5s;
  RoundBarrier start(budget + 30s), end(budget + 30s);
  std::atomic<bool> stopping{false};
  std::jthread lowering([&] {
    for (int i = 0; start.Wait() && !stopping.load(); ++i) {
      // A few steps later each round, to sweep across the other's lock.
      for (int k = 0; k < i % 64; ++k) std::atomic_signal_fence(std::memory_order_seq_cst);
      held.Set(lowerer, 0, At(0));
      if (!end.Wait()) return;
    }
  });
  int rounds = 0, disagreed = 0;
  while (rounds < kRounds && std::chrono::steady_clock::now() < budget) {
    if (!start.Wait()) break;
    held.Set(pusher, 50, At(0));
    if (!end.Wait()) break;
    ++rounds;
    if (held.Over() != (held.Bytes() > kBound)) ++disagreed;
    // Back where the round began, one after the other.
    held.Set(pusher, 0, At(0));
    held.Set(lowerer, 60, At(0));
  }
  stopping.store(true);
  start.Wait();
  lowering.join();
  EXPECT_GT(rounds, 0);
  EXPECT_EQ(disagreed, 0) << "of " << rounds << " rounds";
  EXPECT_FALSE(held.Over());
  EXPECT_EQ(give_ups.load(), 0);  // none was stale
}

}  // namespace
}  // namespace vorn::utils::grpc
