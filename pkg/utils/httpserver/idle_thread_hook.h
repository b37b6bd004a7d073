// What a pool's thread does before it sleeps for want of work: the program
// sets it at start-up, to give the allocator back what the thread's cache
// holds, so that threads woken by a burst do not keep its memory once idle.
// Unset, a thread does nothing more than sleep.
#pragma once

#include <chrono>

namespace vorn::utils::httpserver {

using IdleThreadHook = void (*)();

// How long a thread has had no work before it runs the hook: a thread woken
// again within this is between tasks and keeps its cache warm.
inline constexpr std::chrono::milliseconds kIdleThreadHookAfter{100};

void SetIdleThreadHook(IdleThreadHook hook);
// Runs the hook, if one is set, on the calling thread; call with no lock held.
void RunIdleThreadHook();

}  // namespace vorn::utils::httpserver
