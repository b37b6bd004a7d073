// A system error as the peers' clients write it inside their texts: the C
// library's text with its first letter in lower case ("connection refused",
// "connection reset by peer").
#pragma once

#include <string>

namespace vorn::utils::grpc {

std::string ErrnoText(int err);

}  // namespace vorn::utils::grpc
