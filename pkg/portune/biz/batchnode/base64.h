// Strict base64 decoding with the decoder's own error texts, which the join
// commands and the certificate archive pass on to the caller.
#pragma once

#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace vorn::portune::biz::batchnode {

enum class Base64Alphabet { kStandard, kURLSafe };

// Padded base64 of the given alphabet; line breaks are skipped. A failure
// reads "illegal base64 data at input byte <n>", n being the offset of the
// offending byte (or of the unfinished group).
absl::StatusOr<std::string> DecodeBase64(std::string_view text, Base64Alphabet alphabet);

// One PEM block: header, the base64 text in lines of 64, footer.
std::string EncodePEM(std::string_view type, std::string_view der);

}  // namespace vorn::portune::biz::batchnode
