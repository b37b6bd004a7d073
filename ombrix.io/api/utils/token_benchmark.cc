// What reading a caller's token costs when this thread read it just before
// (each check of one call after the first, the next call of one client)
// against reading it afresh, the cost the kept readings save.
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

void BM_ReadTokenReadJustBefore(benchmark::State& state) {
  const std::vector<std::string> token = Tokens(1);
  for (auto _ : state) benchmark::DoNotOptimize(ExtractInfoFromCtx(&token));
}
BENCHMARK(BM_ReadTokenReadJustBefore)->ThreadRange(1, 8);

// More tokens in turn than a thread keeps: every reading is made afresh.
void BM_ReadTokenAfresh(benchmark::State& state) {
  static const std::vector<std::string> tokens = Tokens(256);
  std::vector<std::vector<std::string>> one_each;
  for (const std::string& t : tokens) one_each.push_back({t});
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ExtractInfoFromCtx(&one_each[next]));
    next = (next + 1) % one_each.size();
  }
}
BENCHMARK(BM_ReadTokenAfresh)->ThreadRange(1, 8);

}  // namespace
}  // namespace ombrix::api::utils
