/*
 * Writes RPC failures as HTTP answers in two forms. WriteStatus maps the numeric code with
 * HTTPStatusFromCode and sends the JSON from StatusBody along with the call's metadata.
 * WriteRefusal uses the narrower RefusalStatus table and leaves the body to ErrorCode.
 */
#include "pkg/portune/grpcgateway/mux/errors.h"

#include "glog/logging.h"
#include "pkg/utils/errors/errors.h"
#include "pkg/utils/protojson/json_text.h"

namespace vorn::portune::grpcgateway::mux {
int HTTPStatusFromCode(int code) {
  switch (code) {
    case 0: return 200;
    case 1: return 499;
    case 2: return 500;
    case 3: return 400;
    case 4: return 504;
    case 5: return 404;
    case 6: return 409;
    case 7: return 403;
    case 8: return 429;
    case 9: return 400;
    case 10: return 409;
    case 11: return 400;
    case 12: return 501;
    case 13: return 500;
    case 14: return 503;
    case 15: return 500;
    case 16: return 401;
    default:
      LOG(WARNING) << "Unknown gRPC error code: " << code;
      return 500;
  }
}

std::string StatusBody(int code, std::string_view message) {
  std::string out = "{\"code\":" + std::to_string(code) + ",\"message\":";
  // Quote, backslash and control bytes escaped; the rest, invalid UTF-8
  // included, as it came, like the protobuf JSON writer.
  utils::protojson::AppendJsonString(&out, message, {.keep_invalid = true});
  out.append(",\"details\":[]}");
  return out;
}

void WriteStatus(utils::httpserver::ResponseWriter& w, const absl::Status& status, const ServerMetadata& sm) {
  // absl numbers its codes as gRPC does, so the cast feeds the table directly: kNotFound is 5 and
  // gives 404.
  const int code = static_cast<int>(status.code());
  const std::string message(status.message());
  // Headers set earlier for another kind of body would not describe the JSON written below, so
  // they are dropped first.
  w.DeleteHeader("Trailer");
  w.DeleteHeader("Transfer-Encoding");
  w.SetHeader("Content-Type", "application/json");
  if (code == 16) w.SetHeader("WWW-Authenticate", message);
  WriteMetadataHeaders(sm, w);
  WriteAnswer(sm, HTTPStatusFromCode(code), StatusBody(code, message), w);
}

int RefusalStatus(const absl::Status& status) {
  switch (status.code()) {
    case absl::StatusCode::kUnauthenticated: return 401;
    case absl::StatusCode::kPermissionDenied: return 403;
    case absl::StatusCode::kUnavailable: return 503;
    // Other codes are not told apart: kNotFound gives 500 here but 404 from HTTPStatusFromCode.
    default: return 500;
  }
}

void WriteRefusal(utils::httpserver::ResponseWriter& w, const absl::Status& status) {
  const int http_status = RefusalStatus(status);
  // Set before ErrorCode writes the answer, since headers must precede the body.
  if (http_status == 401) w.SetHeader("WWW-Authenticate", std::string(status.message()));
  utils::errors::ErrorCode(w, status, http_status);
}

}  // namespace vorn::portune::grpcgateway::mux
