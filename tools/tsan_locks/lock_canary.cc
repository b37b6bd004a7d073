// Shows that ThreadSanitizer still sees abseil's locks through absl_locks.cc;
// sanitize.sh --thread runs it before the tests.
//
//   lock_canary handover   a field handed over under an absl::Mutex, with an
//                          absl::CondVar, and through an absl::Notification:
//                          nothing must be reported (without the
//                          annotations every hand-over reads as a race);
//   lock_canary race       the same field written by a thread that skips the
//                          lock: a data race must be reported (an annotation
//                          that hides accesses, or reports that go nowhere,
//                          leave it unreported).
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"

namespace {

struct Guarded {
  absl::Mutex mu;
  absl::CondVar changed;
  int value ABSL_GUARDED_BY(mu) = 0;
  bool ready ABSL_GUARDED_BY(mu) = false;
};

int HandOver() {
  Guarded g;
  std::thread writer([&] {
    absl::MutexLock lock(&g.mu);
    g.value = 1;
    g.ready = true;
    g.changed.Signal();
  });
  {
    absl::MutexLock lock(&g.mu);
    while (!g.ready) g.changed.Wait(&g.mu);
    g.value += 1;
  }
  writer.join();

  int plain = 0;  // no lock: only the notification orders the two
  absl::Notification done;
  std::thread notifier([&] {
    plain = 40;
    done.Notify();
  });
  done.WaitForNotification();
  plain += 2;
  notifier.join();

  absl::MutexLock lock(&g.mu);
  return g.value == 2 && plain == 42 ? 0 : 1;
}

// Out of line, so the compiler keeps every write.
[[gnu::noinline]] void Write(int* field, int value) { *field = value; }

// The thread writes under the lock; then this one, which skips it, after a
// flag whose relaxed order the sanitizer takes for no order at all. The two
// writes come one after the other in time, so the race shows on every run,
// and an annotated lock taken just before must not hide the second.
int Race() ABSL_NO_THREAD_SAFETY_ANALYSIS {
  Guarded g;
  absl::Mutex other;
  std::atomic<bool> written{false};
  std::thread locked([&] {
    absl::MutexLock lock(&g.mu);
    Write(&g.value, 1);
    written.store(true, std::memory_order_relaxed);
  });
  while (!written.load(std::memory_order_relaxed)) std::this_thread::yield();
  { absl::MutexLock lock(&other); }
  Write(&g.value, 2);  // the lock skipped
  locked.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "handover") == 0) return HandOver();
  if (argc == 2 && std::strcmp(argv[1], "race") == 0) return Race();
  std::fprintf(stderr, "usage: lock_canary handover|race\n");
  return 2;
}
