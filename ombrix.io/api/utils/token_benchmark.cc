// What reading a caller's token costs: the door reads a token once, the
// first time a thread sees it.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ombrix.io/api/utils/token.h"
#include "pkg/utils/textconv/base64url.h"

namespace ombrix::api::utils {
namespace {

std::vector<std::string> Tokens(int n) {
  std::vector<std::string> tokens;
  for (int i = 0; i < n; ++i) {
    tokens.push_back("Bearer h." +
                     vorn::utils::textconv::EncodeRawURLBase64(R"({"preferred_username":"user-)" + std::to_string(i) +
                                                              R"(","sub":")" + std::to_string(i) +
                                                              R"(","groups":["dev","ops"],"exp":1900000000})") +
                     ".signature");
  }
  return tokens;
}

// A different token each time, as a door meets them.
void BM_ReadToken(benchmark::State& state) {
  static const std::vector<std::string> tokens = Tokens(256);
  std::vector<std::vector<std::string>> one_each;
  for (const std::string& t : tokens) one_each.push_back({t});
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ExtractInfoFromCtx(&one_each[next]));
    next = (next + 1) % one_each.size();
  }
}
BENCHMARK(BM_ReadToken)->ThreadRange(1, 8);

}  // namespace
}  // namespace ombrix::api::utils
