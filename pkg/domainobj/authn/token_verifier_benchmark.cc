// What a verification costs: a token seen before (every check after the
// first of a call, and every later call of one client) against a token seen
// for the first time.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "pkg/domainobj/authn/jwt_signer.h"
#include "pkg/domainobj/authn/token_verifier.h"

namespace vorn::domainobj::authn {
namespace {

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

struct Fixture {
  std::string key = Shell("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 2>/dev/null");
  std::shared_ptr<const KeySet> keys = *ParseKeySet(PublicJWKS(key)->dump());
  std::vector<std::string> tokens;
  Fixture() {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    for (int i = 0; i < 4096; ++i) {
      tokens.push_back("Bearer " + *SignJWT(key, {{"sub", std::to_string(i)}, {"preferred_username", "u"}, {"exp", now + 3600}}));
    }
  }
};

const Fixture& TheFixture() {
  static const Fixture* f = new Fixture();
  return *f;
}

void BM_VerifySeenToken(benchmark::State& state) {
  StaticTokenVerifier v(TheFixture().keys);
  const std::string& token = TheFixture().tokens[0];
  for (auto _ : state) benchmark::DoNotOptimize(v.Verify(token));
}
BENCHMARK(BM_VerifySeenToken)->ThreadRange(1, 8);

// The verifier the server runs: keys read from a file by a watcher.
void BM_VerifySeenTokenWithFileKeys(benchmark::State& state) {
  static const FileTokenVerifier* v = [] {
    const std::string path = "/tmp/vorn-bench-keys-" + std::to_string(::getpid());
    std::ofstream(path) << *PublicJWKS(TheFixture().key);
    auto* verifier = new FileTokenVerifier(path);
    std::remove(path.c_str());  // the loaded keys stay
    return verifier;
  }();
  const std::string& token = TheFixture().tokens[0];
  for (auto _ : state) benchmark::DoNotOptimize(v->Verify(token));
}
BENCHMARK(BM_VerifySeenTokenWithFileKeys)->ThreadRange(1, 8);

void BM_VerifyNewToken(benchmark::State& state) {
  const auto& tokens = TheFixture().tokens;
  size_t i = 0;
  for (auto _ : state) {
    // A fresh verifier per round of tokens, so none is remembered.
    state.PauseTiming();
    StaticTokenVerifier v(TheFixture().keys);
    state.ResumeTiming();
    benchmark::DoNotOptimize(v.Verify(tokens[i++ % tokens.size()]));
  }
}
BENCHMARK(BM_VerifyNewToken);

}  // namespace
}  // namespace vorn::domainobj::authn
