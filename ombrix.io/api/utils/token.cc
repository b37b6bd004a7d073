#include "ombrix.io/api/utils/token.h"

#include <array>
#include <sstream>

#include "ombrix.io/api/utils/sdk_error.h"
#include "pkg/utils/depthlimit/json_parse.h"

namespace ombrix::api::utils {

absl::StatusOr<std::string> DecodeRawURLBase64(const std::string& text) {
  static const auto kTable = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    return t;
  }();
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    int v = kTable[static_cast<unsigned char>(text[i])];
    if (v < 0) return absl::InvalidArgumentError("illegal base64 data at input byte " + std::to_string(i));
    acc = acc << 6 | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>(acc >> bits & 0xFF));
    }
  }
  // A lone trailing character cannot encode a byte.
  if (text.size() % 4 == 1) return absl::InvalidArgumentError("illegal base64 data at input byte " + std::to_string(text.size() - 1));
  return out;
}

std::string EncodeRawURLBase64(const std::string& bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    acc = acc << 8 | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[acc >> bits & 63]);
    }
  }
  if (bits > 0) out.push_back(kAlphabet[acc << (6 - bits) & 63]);
  return out;
}

absl::StatusOr<nlohmann::json> FormatPayload(const std::string& authorization) {
  std::istringstream words(authorization);
  std::vector<std::string> parts;
  for (std::string w; words >> w;) parts.push_back(w);
  if (parts.size() != 2 || parts[0] != "Bearer") return BadToken.ToStatus();
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t dot = parts[1].find('.', start);
    pieces.push_back(parts[1].substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (pieces.size() != 3) return BadToken.ToStatus();
  auto payload = DecodeRawURLBase64(pieces[1]);
  if (!payload.ok()) return payload.status();
  auto parsed = vorn::utils::depthlimit::ParseJson(*payload);
  if (!parsed.ok()) return absl::InvalidArgumentError("invalid character in token payload");
  nlohmann::json& claims = *parsed;
  if (claims.is_null()) return nlohmann::json::object();
  if (!claims.is_object()) {
    return absl::InvalidArgumentError("json: cannot unmarshal " + std::string(claims.type_name()) +
                                      " into Go value of type map[string]interface {}");
  }
  return claims;
}

namespace {

ExtractResult ReadInfo(const std::string& authorization) {
  ExtractResult r;
  auto claims = FormatPayload(authorization);
  if (!claims.ok()) return {{}, claims.status()};
  auto name = claims->find("preferred_username");
  if (name == claims->end() || !name->is_string()) return {{}, TokenNoUsername.ToStatus()};
  r.info.username = name->get<std::string>();
  auto sub = claims->find("sub");
  if (sub == claims->end() || !sub->is_string()) {
    r.error = TokenNoUserId.ToStatus();
    return r;
  }
  r.info.id = sub->get<std::string>();
  if (auto groups = claims->find("groups"); groups != claims->end()) {
    if (!groups->is_array()) {
      r.error = TokenGroupsError.ToStatus();
      return r;
    }
    for (const auto& g : *groups) {
      if (!g.is_string()) continue;
      if (!r.info.groups) r.info.groups.emplace();
      r.info.groups->push_back(g.get<std::string>());
    }
  }
  return r;
}

// One call reads the same token several times (the gateway's access check,
// the workspace SDK, the audit SDK), and a reading depends on the token's
// text alone. Each thread keeps its last few readings, matched on the whole
// text, so nothing is shared between threads and nothing grows.
struct RecentReadings {
  static constexpr size_t kSize = 8;
  std::array<std::string, kSize> tokens;
  std::array<ExtractResult, kSize> results;
  size_t next = 0;
};

}  // namespace

ExtractResult ExtractInfoFromCtx(const std::vector<std::string>* authorization) {
  if (authorization == nullptr) return {{}, MetadataNotExits.ToStatus()};
  if (authorization->empty()) return {{}, ErrorTokenNotFound.ToStatus()};
  const std::string& token = authorization->front();
  thread_local RecentReadings recent;
  for (size_t i = 0; i < RecentReadings::kSize; ++i) {
    if (!recent.tokens[i].empty() && recent.tokens[i] == token) return recent.results[i];
  }
  ExtractResult r = ReadInfo(token);
  if (!token.empty()) {
    recent.tokens[recent.next] = token;
    recent.results[recent.next] = r;
    recent.next = (recent.next + 1) % RecentReadings::kSize;
  }
  return r;
}

}  // namespace ombrix::api::utils
