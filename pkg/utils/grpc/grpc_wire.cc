#include "pkg/utils/grpc/grpc_wire.h"

#include "absl/strings/str_cat.h"

namespace vorn::utils::grpc {

std::string GrpcTimeoutText(std::chrono::nanoseconds left) {
  constexpr int64_t kMaxDigits = 99999999;
  const int64_t ns = std::max<int64_t>(left.count(), 1);
  struct Unit {
    int64_t ns;
    char name;
  };
  for (const Unit unit : {Unit{1, 'n'}, Unit{1000, 'u'}, Unit{1000000, 'm'}, Unit{1000000000, 'S'},
                          Unit{60000000000, 'M'}, Unit{3600000000000, 'H'}}) {
    const int64_t count = (ns + unit.ns - 1) / unit.ns;
    if (count <= kMaxDigits) return absl::StrCat(count, std::string(1, unit.name));
  }
  return absl::StrCat(kMaxDigits, "H");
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
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex(text[i + 1]);
      const int lo = hex(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi << 4 | lo));
        i += 2;
        continue;
      }
    }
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
    default: return absl::StatusCode::kInternal;
  }
}

}  // namespace vorn::utils::grpc
