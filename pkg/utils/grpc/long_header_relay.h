// Carries header fields longer than the HTTP/2 library takes. The library
// fails the whole connection on a header name or value over 64 KiB, where
// the peers' clients take a header list of up to 16 MiB: a long status
// message of one answer would end every call on the connection. The relay
// reads the frames the peer sends before the library does, and in a header
// block holding such a field puts a short stand-in in its place, whose text
// the relay keeps for the block's stream. A stand-in leaves the library's
// header table as the field would have, so the blocks after it read right.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/functional/function_ref.h"
#include "absl/status/status.h"

namespace vorn::utils::grpc {

class LongHeaderRelay {
 public:
  // What a rewritten block carries in place of its stand-ins.
  struct Block {
    int32_t stream_id = 0;
    std::vector<std::string> values;  // by the stand-in's number
    // The block was past what a caller takes: its stream must fail.
    bool too_large = false;
  };

  // Feeds `in`, the next bytes from the peer, on to `feed` in order: as
  // they came, except for header blocks that need it. `feed` gets the block
  // a rewritten block's bytes carry, else nullptr, and returns false to
  // stop. An error for bytes no header block can be read from.
  absl::Status Take(std::string_view in, absl::FunctionRef<bool(std::string_view, Block*)> feed);

  // The text of a header value that is a stand-in of `block`, else nullptr.
  static std::string* ValueOf(Block& block, std::string_view value);

  // Longer encoded names and values are replaced.
  static constexpr size_t kLongest = 64 * 1024;
  // A block whose long fields hold more fails its stream.
  static constexpr size_t kMostHeld = 16 * 1024 * 1024;

 private:
  absl::Status EndBlock(absl::FunctionRef<bool(std::string_view, Block*)> feed, bool* go_on);

  uint8_t header_[9] = {};
  size_t header_have_ = 0;
  // Bytes of the current frame's payload still to come.
  uint32_t payload_left_ = 0;
  // Whether the current frame belongs to a block held back.
  bool holding_frame_ = false;
  // The held block: its first frame's stream and END_STREAM, the current
  // frame's payload, and the block's fragments so far.
  bool holding_ = false;
  int32_t held_stream_ = 0;
  bool held_end_stream_ = false;
  bool held_first_ = false;  // the current frame is the block's HEADERS
  uint8_t held_flags_ = 0;
  std::string frame_payload_;
  std::string fragments_;
};

}  // namespace vorn::utils::grpc
