/*
 * Rewrites the metadata of network calls before the next step sees it, and hands in-process calls
 * on untouched. Check drops the server-owned keys and then adds back those the server can vouch
 * for, with the address taken from the transport peer by PeerIP. PeerIP undoes URI escapes first,
 * so that its prefix and bracket tests see plain text.
 */
#include "pkg/portune/grpcserver/interceptor/origin_check.h"

#include <utility>

#include "pkg/domainobj/keys/call_metadata.h"

namespace vorn::portune::grpcserver::interceptor {
namespace {

namespace keys = domainobj::keys;

// Only our own front doors may set these.
constexpr std::string_view kServerOwnedKeys[] = {
    keys::kIsAdmin, keys::kIsPlatformRole, keys::kWorkspacesIDs,  keys::kAudit,
    keys::kAPIPath, keys::kRealIP,         keys::kAuditUserAgent,
};

// Gives -1 for a character that is no hex digit, which lets Unescape tell a real escape from a
// stray percent sign.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Peer texts may carry URI escapes ("ipv6:%5B::1%5D:5000").
std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Two characters must follow the percent sign. "%5B" gives 5 * 16 + 11 = 91, which is "["; a
    // cut-off or malformed escape is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

absl::Status Check(CallContext& ctx, const google::protobuf::Message& request, google::protobuf::Message& response,
                   UnaryHandler next) {
  if (ctx.origin == domainobj::keys::CallOrigin::kNetwork) {
    auto& md = ctx.metadata;
    std::string user_agent;
    // Copied out before the entries are changed below, so the value does not hang on a pointer
    // into them.
    if (const std::string* ua = md.First("user-agent")) user_agent = *ua;
    // Removal comes before the additions, or a client's own "x-real-ip" would remain beside the
    // server's.
    for (auto key : kServerOwnedKeys) md.Remove(key);
    md.Add(keys::kRealIP, PeerIP(ctx.peer));
    md.Add(keys::kAudit, keys::kAuditProductWord);
    md.Add(keys::kAuditUserAgent, user_agent);
  }
  return next(ctx, request, response);
}

}  // namespace

std::string PeerIP(std::string_view peer) {
  const std::string text = Unescape(peer);
  std::string_view rest = text;
  if (rest.starts_with("ipv4:")) {
    rest.remove_prefix(5);
    // The last colon starts the port; without one the whole rest is the address.
    const size_t colon = rest.rfind(':');
    return std::string(colon == std::string_view::npos ? rest : rest.substr(0, colon));
  }
  if (rest.starts_with("ipv6:[")) {
    rest.remove_prefix(6);
    const size_t close = rest.find(']');
    if (close != std::string_view::npos) return std::string(rest.substr(0, close));
  }
  return text;
}

UnaryServerInterceptor OriginCheck() {
  return [](CallContext& ctx, const google::protobuf::Message& request, google::protobuf::Message& response,
            const UnaryServerInfo&, UnaryHandler next) { return Check(ctx, request, response, next); };
}

}  // namespace vorn::portune::grpcserver::interceptor
