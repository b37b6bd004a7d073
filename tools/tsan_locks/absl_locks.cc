// Shows abseil's locks to ThreadSanitizer in a build whose abseil was compiled
// without it (the system's shared libabsl_synchronization).
//
// Linked into every program of a ThreadSanitizer build, this file defines the
// exported members of absl::Mutex, absl::CondVar, absl::Notification and
// absl::BlockingCounter. A program's own definitions come first in the dynamic
// symbol lookup, so our code and the system's gRPC, which call those members
// through the PLT, land here; each definition tells the sanitizer what the
// lock does and calls the library's member, found with dlsym(RTLD_NEXT). The
// library's members call none of the wrapped lock members of one another
// through the PLT but the *WithTimeout ones, which only add the time to now
// and jump to their *WithDeadline: those are left to the library, and reach
// the definitions here by that jump. (Notification, BlockingCounter and
// Barrier call Lock/Unlock/LockWhen/Await, which annotates their inner
// mutex.) So no operation is annotated twice, and none is missed: a lock
// taken unseen would show as an unlock of an unlocked mutex.
//
// Between __tsan_mutex_pre_* and __tsan_mutex_post_* the sanitizer ignores
// memory accesses, as it does inside an instrumented abseil: the library's
// own state is not ours, and a Condition it evaluates under the lock is then
// not checked, which loses reports there but invents none.
#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "absl/base/options.h"
#include "absl/synchronization/blocking_counter.h"
#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "absl/time/time.h"

#if !defined(__SANITIZE_THREAD__) && !(defined(__has_feature) && __has_feature(thread_sanitizer))
#error "absl_locks.cc belongs only to a ThreadSanitizer build"
#endif

namespace {

#define VORN_STRINGIFY_INNER(x) #x
#define VORN_STRINGIFY(x) VORN_STRINGIFY_INNER(x)

// The mangled name of absl::<inline namespace>::<rest>, rest given mangled;
// a const member's name starts "_ZNK".
std::string AbslSymbol(const char* rest, bool const_member) {
  std::string name = const_member ? "_ZNK4absl" : "_ZN4absl";
#if ABSL_OPTION_USE_INLINE_NAMESPACE
  const char* inline_ns = VORN_STRINGIFY(ABSL_OPTION_INLINE_NAMESPACE_NAME);
  name += std::to_string(std::strlen(inline_ns));
  name += inline_ns;
#endif
  name += rest;
  return name;
}

// The library's member, looked up at the first call through `slot`. Not a
// function-local static with an initializer: its guard is a release and an
// acquire to the sanitizer, which would order every thread's first call of a
// member after whatever the first caller did before its own, and hide the
// races in between. A relaxed atomic orders nothing; two threads that both
// look the member up find the same.
template <typename Fn>
Fn Real(std::atomic<Fn>& slot, const char* rest, bool const_member = false) {
  if (Fn known = slot.load(std::memory_order_relaxed)) return known;
  const std::string name = AbslSymbol(rest, const_member);
  void* found = dlsym(RTLD_NEXT, name.c_str());
  if (found == nullptr) {
    std::fprintf(stderr, "tsan absl locks: %s not found: %s\n", name.c_str(), dlerror());
    std::abort();
  }
  const auto fn = reinterpret_cast<Fn>(found);
  slot.store(fn, std::memory_order_relaxed);
  return fn;
}

// The bit of the Mutex's word that says it is held exclusively.
constexpr intptr_t kMutexWriter = 0x0008;
static_assert(sizeof(absl::Mutex) == sizeof(intptr_t), "absl::Mutex is one word");

unsigned HeldFlags(const absl::Mutex* mu) {
  const intptr_t word = __atomic_load_n(reinterpret_cast<const intptr_t*>(mu), __ATOMIC_RELAXED);
  return (word & kMutexWriter) != 0 ? 0u : unsigned{__tsan_mutex_read_lock};
}

// Waiting on a held mutex lets it go and takes it back in the same way.
template <typename Wait>
auto AroundWait(absl::Mutex* mu, Wait wait) {
  const unsigned flags = HeldFlags(mu);
  __tsan_mutex_pre_unlock(mu, flags);
  auto result = wait();
  __tsan_mutex_post_unlock(mu, flags);
  __tsan_mutex_pre_lock(mu, flags);
  __tsan_mutex_post_lock(mu, flags, 0);
  return result;
}

template <typename Take>
auto AroundLock(absl::Mutex* mu, unsigned flags, Take take) {
  __tsan_mutex_pre_lock(mu, flags);
  auto result = take();
  __tsan_mutex_post_lock(mu, flags, 0);
  return result;
}

void* NotifiedFlag(const absl::Notification* n) {
  // notified_yet_ follows the mutex; HasBeenNotified, inlined into our code,
  // is an acquire load of it, which acquires what Notify released there.
  static_assert(sizeof(absl::Notification) == 2 * sizeof(absl::Mutex), "Notification is a mutex and a flag");
  return reinterpret_cast<char*>(const_cast<absl::Notification*>(n)) + sizeof(absl::Mutex);
}

}  // namespace

namespace absl {

Mutex::~Mutex() {
  static std::atomic<void (*)(Mutex*)> slot;
  const auto real = Real(slot, "5MutexD2Ev");
  __tsan_mutex_destroy(this, __tsan_mutex_not_static);
  real(this);
}

void Mutex::Lock() {
  static std::atomic<void (*)(Mutex*)> slot;
  const auto real = Real(slot, "5Mutex4LockEv");
  AroundLock(this, 0, [&] { return (real(this), 0); });
}

void Mutex::ReaderLock() {
  static std::atomic<void (*)(Mutex*)> slot;
  const auto real = Real(slot, "5Mutex10ReaderLockEv");
  AroundLock(this, __tsan_mutex_read_lock, [&] { return (real(this), 0); });
}

bool Mutex::TryLock() {
  static std::atomic<bool (*)(Mutex*)> slot;
  const auto real = Real(slot, "5Mutex7TryLockEv");
  __tsan_mutex_pre_lock(this, __tsan_mutex_try_lock);
  const bool taken = real(this);
  __tsan_mutex_post_lock(this, __tsan_mutex_try_lock | (taken ? 0 : __tsan_mutex_try_lock_failed), 0);
  return taken;
}

bool Mutex::ReaderTryLock() {
  static std::atomic<bool (*)(Mutex*)> slot;
  const auto real = Real(slot, "5Mutex13ReaderTryLockEv");
  const unsigned flags = __tsan_mutex_read_lock | __tsan_mutex_try_lock;
  __tsan_mutex_pre_lock(this, flags);
  const bool taken = real(this);
  __tsan_mutex_post_lock(this, flags | (taken ? 0 : __tsan_mutex_try_lock_failed), 0);
  return taken;
}

void Mutex::Unlock() {
  static std::atomic<void (*)(Mutex*)> slot;
  const auto real = Real(slot, "5Mutex6UnlockEv");
  __tsan_mutex_pre_unlock(this, 0);
  real(this);
  __tsan_mutex_post_unlock(this, 0);
}

void Mutex::ReaderUnlock() {
  static std::atomic<void (*)(Mutex*)> slot;
  const auto real = Real(slot, "5Mutex12ReaderUnlockEv");
  __tsan_mutex_pre_unlock(this, __tsan_mutex_read_lock);
  real(this);
  __tsan_mutex_post_unlock(this, __tsan_mutex_read_lock);
}

// The LockWhen family returns with the lock held whatever it answers.
void Mutex::LockWhen(const Condition& cond) {
  static std::atomic<void (*)(Mutex*, const Condition&)> slot;
  const auto real = Real(slot, "5Mutex8LockWhenERKNS0_9ConditionE");
  AroundLock(this, 0, [&] { return (real(this, cond), 0); });
}

bool Mutex::LockWhenWithDeadline(const Condition& cond, Time deadline) {
  static std::atomic<bool (*)(Mutex*, const Condition&, Time)> slot;
  const auto real = Real(slot, "5Mutex20LockWhenWithDeadlineERKNS0_9ConditionENS0_4TimeE");
  return AroundLock(this, 0, [&] { return real(this, cond, deadline); });
}

void Mutex::ReaderLockWhen(const Condition& cond) {
  static std::atomic<void (*)(Mutex*, const Condition&)> slot;
  const auto real = Real(slot, "5Mutex14ReaderLockWhenERKNS0_9ConditionE");
  AroundLock(this, __tsan_mutex_read_lock, [&] { return (real(this, cond), 0); });
}

bool Mutex::ReaderLockWhenWithDeadline(const Condition& cond, Time deadline) {
  static std::atomic<bool (*)(Mutex*, const Condition&, Time)> slot;
  const auto real = Real(slot, "5Mutex26ReaderLockWhenWithDeadlineERKNS0_9ConditionENS0_4TimeE");
  return AroundLock(this, __tsan_mutex_read_lock, [&] { return real(this, cond, deadline); });
}

void Mutex::Await(const Condition& cond) {
  static std::atomic<void (*)(Mutex*, const Condition&)> slot;
  const auto real = Real(slot, "5Mutex5AwaitERKNS0_9ConditionE");
  AroundWait(this, [&] { return (real(this, cond), 0); });
}

bool Mutex::AwaitWithDeadline(const Condition& cond, Time deadline) {
  static std::atomic<bool (*)(Mutex*, const Condition&, Time)> slot;
  const auto real = Real(slot, "5Mutex17AwaitWithDeadlineERKNS0_9ConditionENS0_4TimeE");
  return AroundWait(this, [&] { return real(this, cond, deadline); });
}

void CondVar::Wait(Mutex* mu) {
  static std::atomic<void (*)(CondVar*, Mutex*)> slot;
  const auto real = Real(slot, "7CondVar4WaitEPNS0_5MutexE");
  AroundWait(mu, [&] { return (real(this, mu), 0); });
}

bool CondVar::WaitWithDeadline(Mutex* mu, Time deadline) {
  static std::atomic<bool (*)(CondVar*, Mutex*, Time)> slot;
  const auto real = Real(slot, "7CondVar16WaitWithDeadlineEPNS0_5MutexENS0_4TimeE");
  return AroundWait(mu, [&] { return real(this, mu, deadline); });
}

// A waiter that finds the flag already set takes no lock, so the flag itself
// carries what the notifier did.
void Notification::Notify() {
  static std::atomic<void (*)(Notification*)> slot;
  const auto real = Real(slot, "12Notification6NotifyEv");
  __tsan_release(NotifiedFlag(this));
  real(this);
}

void Notification::WaitForNotification() const {
  static std::atomic<void (*)(const Notification*)> slot;
  const auto real = Real(slot, "12Notification19WaitForNotificationEv", true);
  real(this);
  __tsan_acquire(NotifiedFlag(this));
}

bool Notification::WaitForNotificationWithTimeout(Duration timeout) const {
  static std::atomic<bool (*)(const Notification*, Duration)> slot;
  const auto real = Real(slot, "12Notification30WaitForNotificationWithTimeoutENS0_8DurationE", true);
  const bool notified = real(this, timeout);
  if (notified) __tsan_acquire(NotifiedFlag(this));
  return notified;
}

bool Notification::WaitForNotificationWithDeadline(Time deadline) const {
  static std::atomic<bool (*)(const Notification*, Time)> slot;
  const auto real = Real(slot, "12Notification31WaitForNotificationWithDeadlineENS0_4TimeE", true);
  const bool notified = real(this, deadline);
  if (notified) __tsan_acquire(NotifiedFlag(this));
  return notified;
}

// Only the last decrement takes the counter's lock; the others count down
// with an atomic the sanitizer does not see.
bool BlockingCounter::DecrementCount() {
  static std::atomic<bool (*)(BlockingCounter*)> slot;
  const auto real = Real(slot, "15BlockingCounter14DecrementCountEv");
  __tsan_release(this);
  return real(this);
}

void BlockingCounter::Wait() {
  static std::atomic<void (*)(BlockingCounter*)> slot;
  const auto real = Real(slot, "15BlockingCounter4WaitEv");
  real(this);
  __tsan_acquire(this);
}

}  // namespace absl
