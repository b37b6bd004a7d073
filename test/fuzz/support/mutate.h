// Byte-level mutations for replaying a corpus without a fuzzing engine.
#pragma once

#include <random>
#include <string>
#include <vector>

namespace vorn::fuzz {

// A few random edits of `input`: byte changes, inserted structure
// characters, erased or repeated runs, truncation, or a splice of `pool`.
std::string Mutate(std::string input, const std::vector<std::string>& pool, std::mt19937& rng);

}  // namespace vorn::fuzz
