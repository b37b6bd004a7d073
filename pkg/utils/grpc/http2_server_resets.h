// What a connection's resets cost the server. A caller that cancels a call
// costs nothing once the server is done with it, however often it does so;
// a stream reset before the server was done with it still holds what it
// took: one the read had not yet handed to the service, until that read's
// hand-over, and one handed over, until its call lets go of it. A caller
// with more of those at once than the streams it may open resets faster
// than the server can serve, the flood a reset after each request makes.
#pragma once

#include <cstdint>

namespace vorn::utils::grpc {

class EarlyResets {
 public:
  // `bound`: the streams a caller may open at once.
  explicit EarlyResets(uint32_t bound) : bound_(bound) {}

  // The caller reset an unanswered stream, `handed` over to the service or
  // not; true once such streams held at once are past the bound.
  bool Reset(bool handed) {
    ++(handed ? handed_ : unhanded_);
    return handed_ + unhanded_ > bound_;
  }
  // The call of a handed stream counted by Reset let go of it.
  void CallReleased() { --handed_; }
  // The read has handed its requests over: the streams it saw reset before
  // that hold nothing more.
  void ReadHandedOver() { unhanded_ = 0; }

  uint64_t held() const { return handed_ + unhanded_; }

 private:
  const uint64_t bound_;
  uint64_t handed_ = 0;
  uint64_t unhanded_ = 0;
};

}  // namespace vorn::utils::grpc
