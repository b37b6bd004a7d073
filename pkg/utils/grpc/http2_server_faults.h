// Where a test of the gRPC server puts a fault into the callbacks through
// which the HTTP/2 library hands it what it reads and asks it for what it
// writes, to see the guard around them hold. A service that also implements
// CallbackFaults is told of each callback as it runs, and faults it by
// throwing. No service of the programs implements it: the callbacks then
// pay a null check each.
#pragma once

#include <cstdint>

namespace vorn::utils::grpc {

enum class ServerCallback {
  kBeginHeaders,   // a request's header block begins
  kHeader,         // a field of it
  kData,           // a piece of its message
  kFrameReceived,  // a whole frame read, of a stream or of the connection (0)
  kFrameSent,
  kFrameNotSent,
  kStreamClosed,
  kAnswerRead,   // how much of an answer the next DATA frame takes
  kAnswerFrame,  // a DATA frame of an answer, its head already written
};

class CallbackFaults {
 public:
  virtual ~CallbackFaults() = default;
  // Under the connection's lock, on whichever thread runs the callback:
  // must not call into the server.
  virtual void Enter(ServerCallback callback, int32_t stream_id) = 0;
};

}  // namespace vorn::utils::grpc
