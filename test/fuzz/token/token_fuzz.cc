// The token readers: the input is a token's claims (placed in a token as its
// payload, and signed when it is a JSON object), a JWKS document, and a
// token text as it stands. Each reader answers with a value or a status.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/escaping.h"
#include "ombrix.io/api/utils/testing/signed_tokens.h"
#include "ombrix.io/api/utils/token.h"
#include "pkg/domainobj/authn/jwt_signer.h"
#include "pkg/domainobj/authn/token_verifier.h"
#include "pkg/portune/biz/batchnode/token.h"
#include "pkg/utils/depthlimit/json_parse.h"
#include "test/fuzz/support/fuzz_target.h"

namespace authn = vorn::domainobj::authn;

namespace {

struct Keys {
  std::string private_key = ombrix::api::utils::testing::NewECKey();
  std::shared_ptr<const authn::KeySet> set;
  Keys() {
    auto jwks = authn::PublicJWKS(private_key);
    if (jwks.ok()) {
      auto parsed = authn::ParseKeySet(jwks->dump());
      if (parsed.ok()) set = *parsed;
    }
  }
};

const Keys& TheKeys() {
  static const Keys* keys = new Keys();
  return *keys;
}

std::string B64(const std::string& s) {
  std::string out;
  absl::WebSafeBase64Escape(s, &out);
  return out;
}

void ReadToken(const std::string& bearer) {
  const std::vector<std::string> authorization = {bearer};
  (void)ombrix::api::utils::ExtractInfoFromCtx(&authorization);
  (void)authn::VerifyWithKeys(TheKeys().set.get(), bearer, std::chrono::system_clock::now());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(vorn::fuzz::AsText(data, size));
  const std::string header = B64(R"({"alg":"ES256","typ":"JWT"})");
  ReadToken("Bearer " + text);
  ReadToken("Bearer " + header + "." + B64(text) + ".c2ln");
  ReadToken("Bearer " + B64(text) + "." + B64(R"({"sub":"u"})") + ".c2ln");
  (void)vorn::portune::biz::batchnode::GetExpiredTime("v1." + B64("x") + "." + B64(text) + ".sig");
  (void)vorn::portune::biz::batchnode::GetExpiredTime(text);
  (void)authn::ParseKeySet(text);
  // Signed claims reach the checks behind the signature (exp, nbf, identity).
  auto claims = vorn::utils::depthlimit::ParseJson(text);
  if (claims.ok() && claims->is_object()) {
    auto jwt = authn::SignJWT(TheKeys().private_key, *claims);
    if (jwt.ok()) ReadToken("Bearer " + *jwt);
  }
  return 0;
}
