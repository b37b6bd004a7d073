/*
 * Keeps one process-wide callback in an atomic, so threads can run it without a lock while another
 * sets or clears it.
 */
#include "pkg/utils/httpserver/idle_thread_hook.h"

#include <atomic>

namespace vorn::utils::httpserver {
namespace {

std::atomic<IdleThreadHook> idle_thread_hook{nullptr};

}  // namespace

void SetIdleThreadHook(IdleThreadHook hook) { idle_thread_hook.store(hook, std::memory_order_release); }

void RunIdleThreadHook() {
  if (IdleThreadHook hook = idle_thread_hook.load(std::memory_order_acquire)) hook();
}

}  // namespace vorn::utils::httpserver
