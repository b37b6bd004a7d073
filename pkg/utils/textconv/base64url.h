// Unpadded URL-safe base64 (RFC 4648 section 5), the encoding of the parts of
// a JSON web token.
#pragma once

#include <string>

#include "absl/status/statusor.h"

namespace vorn::utils::textconv {

// An error names the first byte that cannot be decoded.
absl::StatusOr<std::string> DecodeRawURLBase64(const std::string& text);
std::string EncodeRawURLBase64(const std::string& bytes);

}  // namespace vorn::utils::textconv
