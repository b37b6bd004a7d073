// What a caller sends, less its RST_STREAM frames for streams it never
// opened. A client may give up a call after choosing its stream but before
// sending its HEADERS, and reset that stream anyway (python's gRPC library
// does, on short deadlines); HTTP/2 makes that a connection error, which
// the library below would end every call of the connection for. The RPC
// library the peers use ignores a reset of a stream it does not know, and
// so does this server: such a frame is dropped before the library reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "absl/functional/function_ref.h"

namespace vorn::utils::grpc {

class IdleResetFilter {
 public:
  // Hands `data`, the caller's frames after its connection preface, in
  // order to `read` in pieces, leaving out each RST_STREAM frame of a
  // stream the caller has not opened with HEADERS yet; false as soon as
  // `read` is.
  bool Pass(const uint8_t* data, size_t size, absl::FunctionRef<bool(const uint8_t*, size_t)> read);

 private:
  static constexpr size_t kHead = 9;
  uint8_t head_[kHead] = {};
  size_t head_have_ = 0;  // bytes of a frame head cut by the end of a read
  size_t body_left_ = 0;  // of the current frame
  bool dropping_ = false;
  uint32_t opened_ = 0;  // the highest stream the caller opened
};

}  // namespace vorn::utils::grpc
