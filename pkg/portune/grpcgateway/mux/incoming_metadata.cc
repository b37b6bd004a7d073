/*
 * Walks the request's headers once and sorts each by its lower-cased name: the timeout sets the
 * deadline, forwarding headers and Authorization have their own branches, and what remains is
 * renamed, checked and added as metadata, or dropped. What depends on the whole list, the Host
 * fallback and the peer's address, is settled after the loop. A malformed timeout or binary header
 * ends the walk with an error, while an unfit key or value costs only that header.
 */
#include "pkg/portune/grpcgateway/mux/incoming_metadata.h"

#include <array>

#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "glog/logging.h"
#include "pkg/utils/grpc/grpc_wire.h"
#include "pkg/utils/textconv/quote.h"

namespace vorn::portune::grpcgateway::mux {
namespace {

namespace keys = domainobj::keys;

// In lower case because it is matched against the lower-cased header name.
constexpr std::string_view kMetadataPrefix = "grpc-metadata-";

// Keys only our own front door writes.
constexpr std::array<std::string_view, 8> kReservedKeys = {
    keys::kAuthorization, keys::kAPIPath,   keys::kAudit,   keys::kAuditUserAgent,
    keys::kIsAdmin,       keys::kIsPlatformRole, keys::kWorkspacesIDs, keys::kRealIP,
};

// Passed as "grpcgateway-<name>". Authorization travels as "authorization"
// and cookies stay out of the call.
constexpr std::array<std::string_view, 22> kPermanentHeaders = {
    "accept", "accept-charset", "accept-language", "accept-ranges", "cache-control", "content-type",
    "date", "expect", "from", "if-match", "if-modified-since", "if-none-match", "if-schedule-tag-match",
    "if-unmodified-since", "max-forwards", "origin", "pragma", "referer", "user-agent", "via", "warning",
    "host",
};

bool PrintableASCII(std::string_view v) {
  for (unsigned char c : v) {
    // Space (0x20) through "~" (0x7e) pass; tabs, other control bytes, DEL and bytes of multi-byte
    // UTF-8 do not. An empty value passes.
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

// What the RPC library takes as a key; it lower-cases upper-case letters.
bool ValidKey(std::string_view k) {
  // A header named just "Grpc-Metadata-" leaves an empty key and is refused here.
  if (k.empty()) return false;
  for (char c : k) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
          c == '.')) {
      return false;
    }
  }
  return true;
}

template <size_t N>
bool OneOf(const std::array<std::string_view, N>& set, std::string_view k) {
  for (auto s : set) {
    if (s == k) return true;
  }
  return false;
}

}  // namespace

// Entries are appended in header order and nothing is rolled back, so after an error ctx still
// holds what the earlier headers added.
absl::Status AnnotateIncoming(const utils::httpserver::Request& request, keys::CallContext& ctx) {
  auto& md = ctx.metadata;
  std::string lower;
  std::string_view forwarded_for;
  bool has_forwarded_host = false;
  bool has_timeout = false;
  for (const auto& h : request.headers) {
    lower = absl::AsciiStrToLower(h.name);
    if (lower == "grpc-timeout") {
      // The first one counts, as with any single-valued header.
      if (has_timeout) continue;
      // Set before the value is looked at: an empty first header means no deadline, and a later
      // one cannot bring it back.
      has_timeout = true;
      if (h.value.empty()) continue;  // no deadline
      auto d = utils::grpc::ParseGrpcTimeout(h.value);
      if (!d.ok()) return absl::InvalidArgumentError("invalid grpc-timeout: " + h.value);
      const auto now = std::chrono::system_clock::now();
      // Compares with the time left on the clock instead of adding first, since now plus a huge
      // timeout would overflow. Such a timeout gives time_point::max(); five seconds gives now
      // plus five seconds.
      ctx.deadline = *d >= std::chrono::system_clock::time_point::max() - now
                         ? std::chrono::system_clock::time_point::max()
                         : now + std::chrono::duration_cast<std::chrono::system_clock::duration>(*d);
      continue;
    }
    if (lower == "x-forwarded-for") {
      // The first non-empty value wins. The view points into the request's headers, which outlive
      // the loop.
      if (forwarded_for.empty()) forwarded_for = h.value;
      continue;
    }
    if (lower == "x-forwarded-host") {
      // Noted even if the value is then refused, so an unprintable header still keeps the Host
      // from taking its place.
      has_forwarded_host = true;
      if (PrintableASCII(h.value)) md.Add("x-forwarded-host", h.value);
      continue;
    }
    // Whatever its value, as the header rules have always passed it.
    if (lower == "authorization") {
      md.Add(keys::kAuthorization, h.value);
      continue;
    }
    // The key a passed header has, as its name writes it.
    std::string_view name = h.name;
    std::string key;
    if (lower.starts_with(kMetadataPrefix)) {
      name.remove_prefix(kMetadataPrefix.size());
      // Compared in lower case, so the sender's spelling of the name makes no difference.
      if (OneOf(kReservedKeys, std::string_view(lower).substr(kMetadataPrefix.size()))) continue;
      key = std::string(name);
    } else if (OneOf(kPermanentHeaders, lower) && lower != "host") {
      // "Accept-Language" becomes "grpcgateway-Accept-Language" here and is lower-cased below.
      // Host is excluded because it serves as the fallback after the loop.
      key = "grpcgateway-" + std::string(name);
    } else {
      continue;
    }
    if (!ValidKey(key)) {
      LOG(ERROR) << "HTTP header name " << utils::textconv::QuoteEscaped(key)
                 << " is not valid as gRPC metadata key; skipping";
      continue;
    }
    // Keeps the sender's spelling for the log line below.
    const std::string shown = key;
    key = absl::AsciiStrToLower(key);
    // Binary values arrive as base64, in the standard or the URL-safe alphabet, and are stored
    // decoded. They may hold any byte, so this branch leaves before the printable check.
    if (key.ends_with("-bin")) {
      std::string decoded;
      if (!absl::Base64Unescape(h.value, &decoded) && !absl::WebSafeBase64Unescape(h.value, &decoded)) {
        return absl::InvalidArgumentError("invalid binary header " + h.name + ": illegal base64 data");
      }
      md.Add(key, decoded);
      continue;
    }
    if (!PrintableASCII(h.value)) {
      LOG(ERROR) << "Value of HTTP header " << utils::textconv::QuoteEscaped(shown) << " contains non-ASCII value (not valid as gRPC metadata): skipping";
      continue;
    }
    md.Add(key, h.value);
  }
  if (!has_forwarded_host) {
    const std::string_view host = request.HeaderValue("Host");
    if (!host.empty()) md.Add("x-forwarded-host", host);
  }
  if (!request.remote_address.empty()) {
    // A header value "a" with peer "b" gives "a, b"; without the header it is "b" alone. When the
    // peer is unknown, the header's value is not passed on either.
    md.Add("x-forwarded-for",
           forwarded_for.empty() ? request.remote_address : std::string(forwarded_for) + ", " + request.remote_address);
  }
  // The audit's source address is the connection's peer.
  md.Set(keys::kRealIP, request.remote_address);
  return absl::OkStatus();
}

}  // namespace vorn::portune::grpcgateway::mux
