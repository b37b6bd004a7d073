#include "pkg/utils/grpc/status_from_grpc.h"

#include <string_view>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"

namespace vorn::utils::grpc {
namespace {

// "failed to connect to all addresses; last error: UNKNOWN: ipv4:10.0.0.1:81:
// Failed to connect to remote host: Connection refused" as the peers'
// clients write a dial that failed; "" for another text.
std::string DialFailure(std::string_view text) {
  if (!text.starts_with("failed to connect to all addresses")) return "";
  std::string where;
  for (std::string_view scheme : {"ipv4:", "ipv6:"}) {
    const size_t at = text.find(scheme);
    if (at == std::string_view::npos) continue;
    std::string_view rest = text.substr(at + scheme.size());
    // The address ends at the ": " before the cause; a v6 one is bracketed.
    const size_t end = rest.find(": ");
    where = std::string(rest.substr(0, end));
    break;
  }
  std::string cause(text.substr(text.rfind(": ") == std::string_view::npos ? text.size() : text.rfind(": ") + 2));
  if (!cause.empty() && cause[0] >= 'A' && cause[0] <= 'Z') cause[0] = static_cast<char>(cause[0] - 'A' + 'a');
  if (where.empty() || cause.empty()) return "connection error: desc = \"transport: Error while dialing\"";
  return absl::StrCat("connection error: desc = \"transport: Error while dialing: dial tcp ", where, ": connect: ", cause,
                      "\"");
}

}  // namespace

std::string MessageFromGrpc(const ::grpc::Status& status) {
  // What the library writes on the caller's side when the call's deadline
  // passes or the call is cancelled; a peer's own text stays as it came.
  if (status.error_code() == ::grpc::StatusCode::DEADLINE_EXCEEDED && status.error_message() == "Deadline Exceeded") {
    return "context deadline exceeded";
  }
  if (status.error_code() == ::grpc::StatusCode::CANCELLED && status.error_message() == "CANCELLED") {
    return "context canceled";
  }
  // The library's own texts for a peer it could not reach, a connection
  // lost under the call, or an answer it could not take.
  const std::string& text = status.error_message();
  if (status.error_code() == ::grpc::StatusCode::UNAVAILABLE) {
    if (std::string dial = DialFailure(text); !dial.empty()) return dial;
    if (text == "Socket closed" || text == "Broken pipe" || text == "Connection reset by peer" || text == "GOAWAY received") {
      return "error reading from server: EOF";
    }
  }
  if (status.error_code() == ::grpc::StatusCode::RESOURCE_EXHAUSTED &&
      text.starts_with("Received message larger than max (")) {
    return "grpc: received message larger than max (" + text.substr(34);
  }
  if (status.error_code() == ::grpc::StatusCode::INTERNAL && text == "Failed to parse server response") {
    return "grpc: failed to unmarshal the received message: proto: cannot parse invalid wire-format data";
  }
  return text;
}

absl::Status StatusFromGrpc(const ::grpc::Status& status) {
  if (status.ok()) return absl::OkStatus();
  return absl::Status(static_cast<absl::StatusCode>(status.error_code()), MessageFromGrpc(status));
}

}  // namespace vorn::utils::grpc
