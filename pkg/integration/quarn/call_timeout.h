// How long a call to the container-management service may wait when its
// caller allows longer, so a peer that stops answering cannot hold a call
// for good. Set once by Init before any call, then only read.
#pragma once

#include <atomic>
#include <chrono>

namespace vorn::integration::quarn {

inline std::atomic<std::chrono::milliseconds::rep>& CallTimeoutSetting() {
  static std::atomic<std::chrono::milliseconds::rep> ms{0};
  return ms;
}

// Zero or less: calls wait as long as their callers do.
inline void SetCallTimeout(std::chrono::milliseconds timeout) {
  CallTimeoutSetting().store(timeout.count(), std::memory_order_relaxed);
}

// The deadline of one outbound call: the caller's, or the call timeout from
// now when that is sooner. time_point::max() stands for none.
inline std::chrono::system_clock::time_point OutboundDeadline(std::chrono::system_clock::time_point caller) {
  const auto ms = CallTimeoutSetting().load(std::memory_order_relaxed);
  if (ms <= 0) return caller;
  const auto own = std::chrono::system_clock::now() + std::chrono::milliseconds(ms);
  return own < caller ? own : caller;
}

}  // namespace vorn::integration::quarn
