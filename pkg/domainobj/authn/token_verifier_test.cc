/*
 * Runs the token verifiers with real keys: openssl makes them, SignJWT signs claims with them, and
 * PublicJWKS with ParseKeySet turns the same key into the set a verifier checks against. The
 * fixture makes its keys once for the suite, and the tests share them without changing them. Many
 * refusals are compared by their exact text, so rewording a reason breaks a test. Reloading is
 * tested with a temporary file and a short poll, expiry with a clock the test moves, and the cache
 * of verified tokens also directly, without keys.
 */
#include "pkg/domainobj/authn/token_verifier.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include "absl/strings/escaping.h"
#include "pkg/domainobj/authn/jwt_signer.h"
#include "test/support/log_capture.h"

namespace vorn::domainobj::authn {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

// Keys are made once per suite because generating a 2048-bit RSA key is slow. No key set is built
// from other_: it signs tokens of the right algorithm with a key the verifier does not know.
class VerifierTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rsa_ = new std::string(Shell("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 2>/dev/null"));
    ec_ = new std::string(Shell("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 2>/dev/null"));
    other_ = new std::string(Shell("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 2>/dev/null"));
  }
  static std::string* rsa_;
  static std::string* ec_;
  static std::string* other_;

  // The offset is in seconds from the real time, cut to whole seconds: 3600 gives a token good for
  // an hour, -10 one that ended ten seconds ago.
  static nlohmann::json Claims(int64_t exp_offset) {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch()).count();
    return {{"sub", "1"}, {"preferred_username", "admin"}, {"exp", now + exp_offset}};
  }
  // Uses EXPECT and not ASSERT because a gtest ASSERT can only stand in a function that returns
  // void.
  static std::shared_ptr<const KeySet> Keys(const std::string& pem, const std::string& kid = "") {
    auto jwks = PublicJWKS(pem, kid);
    EXPECT_TRUE(jwks.ok());
    auto set = ParseKeySet(jwks->dump());
    EXPECT_TRUE(set.ok()) << set.status();
    return *set;
  }
};
std::string* VerifierTest::rsa_;
std::string* VerifierTest::ec_;
std::string* VerifierTest::other_;

TEST_F(VerifierTest, AcceptsGoodTokensOfBothAlgorithms) {
  for (const auto* pem : {rsa_, ec_}) {
    StaticTokenVerifier v(Keys(*pem, "k1"));
    auto token = SignJWT(*pem, Claims(3600), "k1");
    ASSERT_TRUE(token.ok()) << token.status();
    // The second Verify runs only when the first one failed, to print the reason.
    EXPECT_TRUE(v.Verify("Bearer " + *token).ok()) << v.Verify("Bearer " + *token);
  }
}

TEST_F(VerifierTest, RefusesBadSignatureExpiryUnknownKeyAndNoKeys) {
  StaticTokenVerifier v(Keys(*ec_));
  auto good = *SignJWT(*ec_, Claims(3600));
  std::string tampered = good;
  {
    // An ES256 signature is 64 bytes, or 512 bits, in 86 base64url characters of 6 bits, so the
    // last character has 4 spare bits and changing it might leave the signature as it was. The
    // first character carries signature bits alone.
    size_t at = good.rfind('.') + 1;  // first signature character
    tampered[at] = tampered[at] == 'A' ? 'B' : 'A';
  }
  auto no_exp = Claims(3600);
  no_exp.erase("exp");
  auto text_exp = Claims(3600);
  text_exp["exp"] = "4102444800";
  // The reasons also fix the order of the checks. The RSA token without exp is refused for its
  // signature, so claims are not judged before the signature holds. An exp given as text is
  // malformed even when its digits are a valid time.
  struct Case {
    std::string header;
    std::string reason;
  } cases[] = {
      {"Bearer " + *SignJWT(*ec_, Claims(-10)), "invalid token: token is expired"},
      // Well signed, but it would never expire.
      {"Bearer " + *SignJWT(*ec_, no_exp), "invalid token: missing exp"},
      {"Bearer " + *SignJWT(*rsa_, no_exp), "invalid token: signature is invalid"},
      {"Bearer " + *SignJWT(*ec_, text_exp), "invalid token: malformed exp claim"},
      {"Bearer " + *SignJWT(*other_, Claims(3600)), "invalid token: signature is invalid"},
      {"Bearer " + tampered, "invalid token: signature is invalid"},
      {"Bearer abc", "invalid token: malformed token"},
      {"Basic " + good, "invalid token: malformed authorization header"},
      // alg "none" never passes.
      {"Bearer eyJhbGciOiJub25lIn0.eyJzdWIiOiIxIn0.", "invalid token: unsupported signing algorithm \"none\""},
  };
  for (const auto& c : cases) {
    auto st = v.Verify(c.header);
    EXPECT_TRUE(absl::IsUnauthenticated(st)) << c.header;
    EXPECT_EQ(std::string(st.message()), c.reason) << c.header;
  }
  StaticTokenVerifier none(nullptr);
  EXPECT_EQ(std::string(none.Verify("Bearer " + good).message()), "invalid token: no verification keys configured");
  auto nbf = Claims(3600);
  // With nbf equal to exp, both an hour ahead, the token is not expired and nbf alone can refuse
  // it.
  nbf["nbf"] = nbf["exp"];
  EXPECT_EQ(std::string(v.Verify("Bearer " + *SignJWT(*ec_, nbf)).message()), "invalid token: token is not valid yet");
}

// Polls (bounded) until `pred` holds: the key file is re-read by a watcher.
bool Eventually(const std::function<bool()>& pred) {
  // 500 rounds of 10 ms wait about 5 seconds at most; the call after the loop looks once more
  // after the last sleep.
  for (int i = 0; i < 500; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

TEST_F(VerifierTest, FileKeysArePemOrJwksAndReloadOnChange) {
  fs::path path = fs::temp_directory_path() / ("vorn-keys-" + std::to_string(::getpid()));
  // PEM text holds nothing the shell expands inside double quotes, and its line breaks survive
  // there.
  std::string pub_pem = Shell("printf '%s' \"" + *ec_ + "\" | openssl pkey -pubout 2>/dev/null");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // verifier is built. The first Verify below does not wait, so the constructor itself must have
  // loaded the keys.
  std::ofstream(path) << pub_pem;
  FileTokenVerifier v(path.string(), [] { return system_clock::now(); }, std::chrono::milliseconds(5));
  auto ec_token = "Bearer " + *SignJWT(*ec_, Claims(3600));
  auto rsa_token = "Bearer " + *SignJWT(*rsa_, Claims(3600));
  EXPECT_TRUE(v.Verify(ec_token).ok()) << v.Verify(ec_token);
  EXPECT_FALSE(v.Verify(rsa_token).ok());
  // Keeps the two writes apart, so the modification time differs even where the file system stamps
  // times coarsely.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ofstream(path) << PublicJWKS(*rsa_)->dump();
  EXPECT_TRUE(Eventually([&] { return v.Verify(rsa_token).ok(); }));
  // The ec token verified before; new keys drop what was remembered.
  EXPECT_FALSE(v.Verify(ec_token).ok());
  // A broken file, a FIFO or a file past the bound in its place keeps the
  // last good keys, with a line saying why.
  const std::string broken[] = {"not keys", "fifo", std::string((4u << 20) + 1, ' ')};
  // The first entry is only the start of the line, as the parse error follows it. The last file
  // has 4194305 bytes, one more than the bound.
  const std::string why[] = {"not loaded: ", "not loaded: read " + path.string() + ": not a regular file",
                             "not loaded: read " + path.string() + ": file too large (more than 4194304 bytes)"};
  for (size_t i = 0; i < std::size(broken); ++i) {
    testsupport::LogCapture log;
    // The old file has to go first: mkfifo fails on an existing path, and opening a leftover FIFO
    // for writing would block without a reader.
    fs::remove(path);
    if (broken[i] == "fifo") {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else {
      std::ofstream(path) << broken[i];
    }
    // Waiting for the warning proves that the watcher has met the bad file; without it the check
    // below could pass before any reload was tried.
    EXPECT_TRUE(Eventually([&] {
      for (const auto& line : log.Texts(google::GLOG_WARNING)) {
        if (line.find(why[i]) != std::string::npos) return true;
      }
      return false;
    })) << why[i];
    EXPECT_TRUE(v.Verify(rsa_token).ok()) << why[i];
  }
  fs::remove(path);
  FileTokenVerifier empty("");
  EXPECT_FALSE(empty.Verify(rsa_token).ok());
}

TEST_F(VerifierTest, ARememberedTokenStillExpiresAtItsExp) {
  auto now = system_clock::now();
  // The clock captures now by reference, so changing the variable moves the verifier's time.
  StaticTokenVerifier v(Keys(*ec_), [&] { return now; });
  const std::string token = "Bearer " + *SignJWT(*ec_, Claims(60));
  ASSERT_TRUE(v.Verify(token).ok());
  ASSERT_TRUE(v.Verify(token).ok());
  // The claims end 60 seconds after the real time at signing; 61 leaves a second for what passed
  // since now was read.
  now += std::chrono::seconds(61);
  EXPECT_EQ(std::string(v.Verify(token).message()), "invalid token: token is expired");
  // A failure is never remembered as a success: a forged copy stays refused.
  EXPECT_FALSE(v.Verify(token + "x").ok());
}

TEST_F(VerifierTest, AnExpBeyondWhatTheClockHoldsIsRememberedAsItsLatestTime) {
  const auto keys = Keys(*ec_);
  const auto now = system_clock::now();
  const auto in_an_hour = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() + 3600;
  // With int64 nanoseconds the clock ends near 9.22e9 seconds, so 9.3e9 already lies beyond it and
  // must be clamped, not multiplied into an overflow. The first row stays exact, since a double
  // holds whole numbers of that size.
  const struct {
    double exp;
    system_clock::time_point expires;
  } cases[] = {
      {static_cast<double>(in_an_hour), system_clock::time_point(std::chrono::seconds(in_an_hour))},
      // 2264, 5138 and far beyond: past the clock's nanoseconds.
      {9.3e9, system_clock::time_point::max()},
      {1e11, system_clock::time_point::max()},
      {1e300, system_clock::time_point::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exp);
    nlohmann::json claims = {{"sub", "1"}, {"preferred_username", "admin"}, {"exp", c.exp}};
    system_clock::time_point expires;
    // Calls the free function because Verify does not hand out the expiry.
    EXPECT_TRUE(VerifyWithKeys(keys.get(), "Bearer " + *SignJWT(*ec_, claims), now, &expires).ok());
    EXPECT_EQ(expires, c.expires);
  }
}

TEST(VerifiedTokensTest, EntriesCountForTheirGenerationAndTimeAndStayBounded) {
  VerifiedTokens cache(4);
  const auto now = system_clock::now();
  cache.Add("Bearer a", 1, now + std::chrono::seconds(10));
  EXPECT_TRUE(cache.Contains("Bearer a", 1, now));
  EXPECT_FALSE(cache.Contains("Bearer a", 2, now));
  // The end is exclusive: at exactly the expiry the entry no longer counts.
  EXPECT_FALSE(cache.Contains("Bearer a", 1, now + std::chrono::seconds(10)));
  EXPECT_FALSE(cache.Contains("Bearer b", 1, now));
  // With "Bearer a" the map is full after t2. Nothing is expired or of another generation, so t3
  // clears it and goes in alone. The same happens at t7, t11, t15 and t19, which leaves t19 as the
  // one entry.
  for (int i = 0; i < 20; ++i) cache.Add("Bearer t" + std::to_string(i), 1, now + std::chrono::hours(1));
  EXPECT_LE(cache.size(), 4u);
  EXPECT_TRUE(cache.Contains("Bearer t19", 1, now));
}

TEST(VerifiedTokensTest, OnlyTheSameTokenInTheSameCacheIsFoundFromAnyThread) {
  const auto now = system_clock::now();
  VerifiedTokens cache;
  cache.Add("Bearer x.y.z", 1, now + std::chrono::hours(1));
  // A new thread has nothing in its own slots, so this hit has to come from the shared map.
  std::thread([&] { EXPECT_TRUE(cache.Contains("Bearer x.y.z", 1, now)); }).join();
  for (const char* other : {"Bearer x.y.", "Bearer x.y.zz", "Bearer x.y.Z", "bearer x.y.z", ""}) {
    EXPECT_FALSE(cache.Contains(other, 1, now)) << other;
  }
  // A cache made later never answers from what this thread saw of another.
  VerifiedTokens later;
  EXPECT_FALSE(later.Contains("Bearer x.y.z", 1, now));
}

TEST_F(VerifierTest, DeeplyNestedHeadersAndClaimsAreMalformed) {
  StaticTokenVerifier v(Keys(*ec_));
  auto b64 = [](const std::string& s) {
    std::string out;
    absl::WebSafeBase64Escape(s, &out);
    return out;
  };
  // The brackets are balanced, so the JSON is well formed and its depth is the sole reason to
  // refuse it.
  const std::string deep = R"({"alg":"ES256","x":)" + std::string(50000, '[') + std::string(50000, ']') + "}";
  const std::string claims = b64(Claims(3600).dump());
  // Nests first the header, then the claims behind a plain header. The signature part is no real
  // signature, yet the reason is the malformed token, so both parts are parsed before the
  // signature is checked.
  for (const std::string& token : {b64(deep) + "." + claims + ".c2ln", b64(R"({"alg":"ES256"})") + "." + b64(deep) + ".c2ln"}) {
    auto st = v.Verify("Bearer " + token);
    EXPECT_TRUE(absl::IsUnauthenticated(st)) << st;
    EXPECT_EQ(std::string(st.message()), "invalid token: malformed token");
  }
  EXPECT_EQ(ParseKeySet(R"({"keys":)" + std::string(100000, '[')).status().message(),
            "neither a JWKS document nor PEM text");
}

}  // namespace
}  // namespace vorn::domainobj::authn
