// The order gRPC's callback API gives a reactor's steps, shown to
// ThreadSanitizer. The system's gRPC orders them (a Start* before the
// reaction it leads to, every reaction before OnDone) with atomics of its
// own, compiled without the sanitizer, so a reactor's fields written in one
// reaction and read in the next, on another thread, would read as a race.
// A reactor calls Acquire first in each reaction and Release before each
// Start* or Finish and last in each reaction. Without the sanitizer both are
// empty.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define VORN_REACTOR_ORDER_SHOWN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VORN_REACTOR_ORDER_SHOWN 1
#endif
#endif
#ifdef VORN_REACTOR_ORDER_SHOWN
#include <sanitizer/tsan_interface.h>
#endif

namespace vorn::tsan {

inline void ReactorAcquire([[maybe_unused]] const void* reactor) {
#ifdef VORN_REACTOR_ORDER_SHOWN
  __tsan_acquire(const_cast<void*>(reactor));
#endif
}

inline void ReactorRelease([[maybe_unused]] const void* reactor) {
#ifdef VORN_REACTOR_ORDER_SHOWN
  __tsan_release(const_cast<void*>(reactor));
#endif
}

// Acquires on entry and releases on every way out of a reaction.
class Reaction {
 public:
  explicit Reaction(const void* reactor) : reactor_(reactor) { ReactorAcquire(reactor_); }
  ~Reaction() { ReactorRelease(reactor_); }
  Reaction(const Reaction&) = delete;
  Reaction& operator=(const Reaction&) = delete;

 private:
  const void* reactor_;
};

}  // namespace vorn::tsan
