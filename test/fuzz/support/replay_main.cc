// Replays a fuzz target's corpus, then a fixed-seed batch of mutations of it.
//   <target> <corpus dir> [--mutations=N] [--seed=S]
// A crash or sanitizer report fails the run; a target reports faults by
// aborting, as it would under libFuzzer.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "test/fuzz/support/fuzz_target.h"
#include "test/fuzz/support/mutate.h"

namespace {

// Hands the bytes over with their length, so nulls inside the input do not end it.
void Run(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::string corpus_dir;
  long mutations = 1000;
  unsigned long seed = 20240501;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.rfind("--mutations=", 0) == 0) {
      // The prefix is 12 characters long, so parsing starts right after the equals sign. Text that
      // is not a number gives 0, and the mutation loop then does not run.
      mutations = std::strtol(argv[i] + 12, nullptr, 10);
    } else if (arg.rfind("--seed=", 0) == 0) {
      seed = std::strtoul(argv[i] + 7, nullptr, 10);
    } else {
      // Whatever is not one of the two options is taken as the directory, and the last one given
      // wins.
      corpus_dir = std::string(arg);
    }
  }
  if (corpus_dir.empty()) {
    std::fprintf(stderr, "usage: %s <corpus dir> [--mutations=N] [--seed=S]\n", argv[0]);
    return 2;
  }
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(corpus_dir, ec)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  // A directory that cannot be opened sets ec and yields no entries, so it ends here like an empty
  // one.
  if (ec || files.empty()) {
    std::fprintf(stderr, "no corpus in %s\n", corpus_dir.c_str());
    return 2;
  }
  // Directory order is unspecified. Sorting fixes each file's index, on which the seeded picks
  // below depend.
  std::sort(files.begin(), files.end());
  std::vector<std::string> corpus;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "replay %s (%zu bytes)\n", f.filename().c_str(), corpus.back().size());
    Run(corpus.back());
  }
  std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
  for (long i = 0; i < mutations; ++i) {
    // Mutate takes its string by value, so the corpus entry stays as read and each mutation starts
    // from a file's own bytes.
    Run(vorn::fuzz::Mutate(corpus[rng() % corpus.size()], corpus, rng));
  }
  std::fprintf(stderr, "replayed %zu corpus files and %ld mutations\n", corpus.size(), mutations);
  return 0;
}
