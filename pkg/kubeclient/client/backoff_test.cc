/*
 * Checks the pauses of Backoff on a clock that the test moves by hand, so that runs of hours cost
 * no real time. A table pairs a policy with the steps to play: one loop builds a clock and a
 * Backoff for the row, lets time pass, marks a try where the step has one, and compares what Next
 * returns. The steps of a row share one Backoff, so an expected pause depends on the steps before
 * it. A second test covers an explicit Reset.
 */
#include "pkg/kubeclient/client/backoff.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace vorn::kubeclient {
namespace {

using namespace std::chrono_literals;
using Pause = Clock::Duration;

// One pause asked for: the time that passes first, how long the try before
// it ran (none: no try was marked), and the pause expected.
struct BackoffStep {
  Pause idle{0};
  std::optional<Pause> ran;
  Pause pause;
};

struct BackoffCase {
  std::string name;
  BackoffPolicy policy;
  std::vector<BackoffStep> steps;
};

std::vector<BackoffStep> PausesOnly(std::vector<Pause> pauses) {
  std::vector<BackoffStep> steps;
  // Idle stays zero and ran stays empty, so Next finds no marked try and cannot start the pauses
  // anew.
  for (Pause p : pauses) steps.push_back({.pause = p});
  return steps;
}

TEST(BackoffTest, StepsThroughItsPauses) {
  // Next compares with a strict "longer than": after a run of exactly 2min the pause still grows
  // from 800ms to 1600ms, while a run of 3min brings it back to 800ms.
  const BackoffPolicy informer{.initial = 800ms, .factor = 2, .cap = 30s, .healthy_run = 2min};
  const std::vector<BackoffCase> cases = {
      {"doubles from the first up to the cap, then holds it",
       {.initial = 800ms, .factor = 2, .cap = 30s},
       PausesOnly({800ms, 1600ms, 3200ms, 6400ms, 12800ms, 25600ms, 30s, 30s, 30s})},
      {"a cap below the first pause is every pause", {.initial = 10s, .factor = 2, .cap = 3s}, PausesOnly({3s, 3s, 3s})},
      {"a cap equal to the first pause is every pause", {.initial = 5s, .factor = 2, .cap = 5s}, PausesOnly({5s, 5s, 5s})},
      {"a factor of one keeps the pause", {.initial = 1s, .factor = 1, .cap = 30s}, PausesOnly({1s, 1s, 1s})},
      {"a factor below one does not shrink it", {.initial = 1s, .factor = 0.5, .cap = 30s}, PausesOnly({1s, 1s, 1s})},
      {"a factor that is no number keeps it",
       {.initial = 1s, .factor = std::numeric_limits<double>::quiet_NaN(), .cap = 30s},
       PausesOnly({1s, 1s})},
      {"a fractional factor", {.initial = 1s, .factor = 1.5, .cap = 5s},
       PausesOnly({1s, 1500ms, 2250ms, 3375ms, 5s, 5s})},
      {"a huge factor meets the cap without overflowing", {.initial = 1ns, .factor = 1e300, .cap = 30s},
       PausesOnly({1ns, 30s, 30s})},
      {"an infinite factor meets the cap", {.initial = 1s, .factor = INFINITY, .cap = 30s}, PausesOnly({1s, 30s})},
      {"the largest cap is met without overflowing", {.initial = Pause::max() / 3, .factor = 2, .cap = Pause::max()},
       PausesOnly({Pause::max() / 3, Pause::max() / 3 * 2, Pause::max(), Pause::max()})},
      {"a negative first pause and cap read as none", {.initial = -1s, .factor = 2, .cap = -1s}, PausesOnly({0s, 0s})},
      {"a healthy run starts the pauses anew",
       informer,
       {{.pause = 800ms}, {.pause = 1600ms}, {.pause = 3200ms}, {.ran = 3min, .pause = 800ms}, {.pause = 1600ms}}},
      {"a run of just the healthy length is not one",
       informer,
       {{.pause = 800ms}, {.ran = 2min, .pause = 1600ms}, {.ran = 1min, .pause = 3200ms}}},
      {"the time spent pausing is no run",
       informer,
       {{.pause = 800ms}, {.idle = 1h, .ran = 1s, .pause = 1600ms}, {.idle = 1h, .pause = 3200ms}}},
      {"a healthy run at the cap starts anew too",
       informer,
       {{.pause = 800ms}, {.pause = 1600ms}, {.pause = 3200ms}, {.pause = 6400ms}, {.pause = 12800ms},
        {.pause = 25600ms}, {.pause = 30s}, {.ran = 1h, .pause = 800ms}}},
      {"without a healthy length no run resets", {.initial = 800ms, .factor = 2, .cap = 30s},
       {{.pause = 800ms}, {.ran = 24h, .pause = 1600ms}}},
  };
  for (const BackoffCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<FakeClock>();
    Backoff backoff(c.policy, clock);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const BackoffStep& s = c.steps[i];
      // Idle time passes before the try is marked and so is not part of its run: with 1h idle and
      // a run of 1s, Next measures 1s and goes on to 1600ms.
      clock->Advance(s.idle);
      if (s.ran) {
        backoff.TryBegins();
        clock->Advance(*s.ran);
      }
      EXPECT_EQ(backoff.Next(), s.pause) << "pause " << i + 1;
    }
  }
}

TEST(BackoffTest, ResetStartsFromTheFirstPause) {
  auto clock = std::make_shared<FakeClock>();
  Backoff backoff({.initial = 1s, .factor = 2, .cap = 8s}, clock);
  // The growth from 4s gives 8s, which is not below the cap, so Next stores the cap itself and
  // would return it from then on.
  for (Pause want : {1s, 2s, 4s, 8s}) EXPECT_EQ(backoff.Next(), want);
  backoff.Reset();
  // Both the pause and its growth start over: 1s, then 2s.
  EXPECT_EQ(backoff.Next(), 1s);
  EXPECT_EQ(backoff.Next(), 2s);
}

}  // namespace
}  // namespace vorn::kubeclient
