// The entry every fuzz target defines. The same source builds as a libFuzzer
// binary (clang, -fsanitize=fuzzer) or, with replay_main.cc, as a plain
// program that replays the seed corpus and a fixed-seed batch of mutations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace vorn::fuzz {

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

}  // namespace vorn::fuzz
