// The Huffman code of HTTP/2 header compression, read side.
#pragma once

#include <string>
#include <string_view>

namespace vorn::utils::grpc {

// Appends the text `in` codes to *out; false for bits that are no text (a
// code past the table, EOS inside, or padding other than the ones of EOS).
bool HuffmanDecode(std::string_view in, std::string* out);

}  // namespace vorn::utils::grpc
