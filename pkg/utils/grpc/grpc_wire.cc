/*
 * Converts between C++ values and the header texts of gRPC over HTTP/2, and turns HTTP statuses
 * and reset codes into status codes and messages. The functions keep no state, so they can be
 * called in any order and from any thread. Timeouts, messages and binary headers come in pairs,
 * one function writing what the other reads. Malformed input comes back as an error or nullopt,
 * except in messages, where a bad escape is kept as text.
 */
#include "pkg/utils/grpc/grpc_wire.h"

#include <cstdio>
#include <iterator>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"

namespace vorn::utils::grpc {

// Tries units from finest to coarsest and takes the first whose rounded-up count has at most eight
// digits. 99999999ns stays "99999999n", while 100000001ns is one digit too long and becomes
// "100001u".
std::string GrpcTimeoutText(std::chrono::nanoseconds left) {
  constexpr int64_t kMaxDigits = 99999999;
  // A deadline already passed is sent as the shortest positive timeout, "1n", never as zero or a
  // negative count.
  const int64_t ns = std::max<int64_t>(left.count(), 1);
  struct Unit {
    int64_t ns;
    char name;
  };
  for (const Unit unit : {Unit{1, 'n'}, Unit{1000, 'u'}, Unit{1000000, 'm'}, Unit{1000000000, 'S'},
                          Unit{60000000000, 'M'}, Unit{3600000000000, 'H'}}) {
    // Adding unit.ns - 1 before dividing rounds up, so the peer is never told a shorter time than
    // is left.
    const int64_t count = (ns + unit.ns - 1) / unit.ns;
    if (count <= kMaxDigits) return absl::StrCat(count, std::string(1, unit.name));
  }
  return absl::StrCat(kMaxDigits, "H");
}

absl::StatusOr<std::chrono::nanoseconds> ParseGrpcTimeout(std::string_view s) {
  using namespace std::chrono;
  // The wire form: one to eight ASCII digits and a unit, nothing else.
  if (s.size() < 2) return absl::InvalidArgumentError("timeout string is too short");
  // At most eight digits pass, so n below stays under 100000000 and its sum cannot overflow.
  if (s.size() > 9) return absl::InvalidArgumentError("timeout string is too long");
  nanoseconds unit;
  // Case matters: 'M' is minutes and 'm' is milliseconds.
  switch (s.back()) {
    case 'H': unit = hours(1); break;
    case 'M': unit = minutes(1); break;
    case 'S': unit = seconds(1); break;
    case 'm': unit = milliseconds(1); break;
    case 'u': unit = microseconds(1); break;
    case 'n': unit = nanoseconds(1); break;
    default: return absl::InvalidArgumentError("timeout unit is not recognized");
  }
  int64_t n = 0;
  for (char c : s.substr(0, s.size() - 1)) {
    if (c < '0' || c > '9') return absl::InvalidArgumentError("timeout value is not a decimal number");
    n = n * 10 + (c - '0');
  }
  // 99999999H is longer than the clock holds.
  if (n > INT64_MAX / unit.count()) return nanoseconds::max();
  // The product fits by now. Only hours can hit the limit above: 2562047H is the longest exact
  // value, while 99999999M is about 6e18 ns and still fits.
  return unit * n;
}

std::string EncodeGrpcMessage(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, a byte such as 0xC3 would be negative, and its shifted value would
    // index outside kHex.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b <= 0x7e && b != '%') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xf]);
    }
  }
  return out;
}

std::string EncodeBinaryHeader(std::string_view value) {
  // Base64Escape pads to a multiple of four, so four bytes may end in "==", which the loop below
  // strips.
  std::string text = absl::Base64Escape(absl::string_view(value.data(), value.size()));
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

std::optional<std::string> DecodeBinaryHeader(std::string_view text) {
  std::string value;
  if (!absl::Base64Unescape(absl::string_view(text.data(), text.size()), &value)) return std::nullopt;
  return value;
}

std::string DecodeGrpcMessage(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a '%' among the last two characters is copied as it
    // is.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex(text[i + 1]);
      const int lo = hex(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi << 4 | lo));
        // Skips the two digits; the loop's own step passes the '%'.
        i += 2;
        continue;
      }
    }
    // After a bad escape only the '%' is copied and reading resumes right behind it, so "%%41"
    // gives "%A".
    out.push_back(text[i]);
  }
  return out;
}

absl::StatusCode CodeOfHttpStatus(int http_status) {
  switch (http_status) {
    case 400: return absl::StatusCode::kInternal;
    case 401: return absl::StatusCode::kUnauthenticated;
    case 403: return absl::StatusCode::kPermissionDenied;
    case 404: return absl::StatusCode::kUnimplemented;
    case 429:
    case 502:
    case 503:
    case 504: return absl::StatusCode::kUnavailable;
    // Catches 200 and 500 alike.
    default: return absl::StatusCode::kUnknown;
  }
}

absl::StatusCode CodeOfResetStream(uint32_t http2_error_code) {
  switch (http2_error_code) {
    case 0x7:  // REFUSED_STREAM: never processed
      return absl::StatusCode::kUnavailable;
    case 0x8:  // CANCEL
      return absl::StatusCode::kCancelled;
    case 0xb:  // ENHANCE_YOUR_CALM
      return absl::StatusCode::kResourceExhausted;
    case 0xc:  // INADEQUATE_SECURITY
      return absl::StatusCode::kPermissionDenied;
    // NO_ERROR lands here too: a reset without a reason is still a failed call.
    default: return absl::StatusCode::kInternal;
  }
}

std::string ResetStreamText(uint32_t http2_error_code) {
  // Indexed by the HTTP/2 error code, 0x0 to 0xd, so the order must not change.
  static constexpr std::string_view kNames[] = {
      "NO_ERROR",         "PROTOCOL_ERROR", "INTERNAL_ERROR",    "FLOW_CONTROL_ERROR",  "SETTINGS_TIMEOUT",
      "STREAM_CLOSED",    "FRAME_SIZE_ERROR", "REFUSED_STREAM",  "CANCEL",              "COMPRESSION_ERROR",
      "CONNECT_ERROR",    "ENHANCE_YOUR_CALM", "INADEQUATE_SECURITY", "HTTP_1_1_REQUIRED",
  };
  std::string text = "stream terminated by RST_STREAM with error code: ";
  if (http2_error_code < std::size(kNames)) {
    text += kNames[http2_error_code];
  } else {
    // Room for "0x", eight digits and the terminator.
    char hex[16];
    std::snprintf(hex, sizeof(hex), "0x%x", http2_error_code);
    text += "unknown error code ";
    text += hex;
  }
  return text;
}

std::string HttpStatusText(int http_status) {
  absl::string_view name;
  switch (http_status) {
    case 400: name = "Bad Request"; break;
    case 401: name = "Unauthorized"; break;
    case 403: name = "Forbidden"; break;
    case 404: name = "Not Found"; break;
    case 405: name = "Method Not Allowed"; break;
    case 408: name = "Request Timeout"; break;
    case 413: name = "Request Entity Too Large"; break;
    case 415: name = "Unsupported Media Type"; break;
    case 429: name = "Too Many Requests"; break;
    case 431: name = "Request Header Fields Too Large"; break;
    case 500: name = "Internal Server Error"; break;
    case 501: name = "Not Implemented"; break;
    case 502: name = "Bad Gateway"; break;
    case 503: name = "Service Unavailable"; break;
    case 504: name = "Gateway Timeout"; break;
    // A status without a name here leaves the parentheses empty.
    default: break;
  }
  return absl::StrCat("unexpected HTTP status code received from server: ", http_status, " (", name, ")");
}

}  // namespace vorn::utils::grpc
