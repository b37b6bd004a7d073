// The server's side of a status message on the wire.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn::utils::grpc {

// The "grpc-message" value of `text` in at most `room` bytes: the whole
// when it fits, else cut where a character starts and ended with "…".
std::string EncodeStatusMessageWithin(std::string_view text, size_t room);

}  // namespace vorn::utils::grpc
