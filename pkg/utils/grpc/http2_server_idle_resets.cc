/*
 * Walks the frames of the byte stream, passing kept bytes on as unbroken runs of the caller's
 * buffer; only a head cut by a read's end is copied. The place within a frame carries over between
 * calls, so one filter must see one connection's reads in order.
 */
#include "pkg/utils/grpc/http2_server_idle_resets.h"

#include <algorithm>
#include <cstring>

namespace vorn::utils::grpc {
namespace {

constexpr uint8_t kHeaders = 0x1;
constexpr uint8_t kRstStream = 0x3;

}  // namespace

bool IdleResetFilter::Pass(const uint8_t* data, size_t size, absl::FunctionRef<bool(const uint8_t*, size_t)> read) {
  size_t at = 0, from = 0;  // what is passed on goes from `from` to `at`
  const auto hand_on = [&] {
    const bool ok = at == from || read(data + from, at - from);
    from = at;
    return ok;
  };
  while (at < size) {
    if (body_left_ > 0) {
      const size_t k = std::min(body_left_, size - at);
      body_left_ -= k;
      if (dropping_) {
        if (!hand_on()) return false;
        at += k;
        from = at;
      } else {
        at += k;
      }
      continue;
    }
    // A frame head: whole in this read, or put together across reads.
    const uint8_t* head = data + at;
    bool kept_aside = false;
    // A cut head is withheld until whole, since its type and stream decide whether it goes on.
    if (head_have_ > 0 || size - at < kHead) {
      if (!hand_on()) return false;
      const size_t k = std::min(kHead - head_have_, size - at);
      std::memcpy(head_ + head_have_, data + at, k);
      head_have_ += k;
      at += k;
      from = at;
      if (head_have_ < kHead) return true;
      head_have_ = 0;
      head = head_;
      kept_aside = true;
    } else {
      at += kHead;
    }
    const size_t length = size_t{head[0]} << 16 | size_t{head[1]} << 8 | head[2];
    const uint8_t type = head[3];
    const uint32_t id = (uint32_t{head[5]} << 24 | uint32_t{head[6]} << 16 | uint32_t{head[7]} << 8 | head[8]) &
                        0x7fffffffu;
    const bool client_stream = id % 2 == 1;
    // Only the highest number is kept: after HEADERS on 1 and 9, a reset of 7 passes and one of 11
    // is dropped.
    if (type == kHeaders && client_stream) opened_ = std::max(opened_, id);
    body_left_ = length;
    dropping_ = type == kRstStream && client_stream && id > opened_;
    if (dropping_) {
      if (!kept_aside) {
        // Steps back so the run before this head goes out without it.
        at -= kHead;
        if (!hand_on()) return false;
        at += kHead;
        from = at;
      }
    } else if (kept_aside && !read(head_, kHead)) {
      return false;
    }
  }
  // `from` is local, so an unsent run would be lost on return.
  return hand_on();
}

}  // namespace vorn::utils::grpc
