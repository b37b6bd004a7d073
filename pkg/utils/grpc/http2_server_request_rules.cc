// What makes a request one the service is handed, and how each that is not
// is refused: checked in the order, and with the texts, of the RPC library
// the peers use, so a caller reads the same whichever server answers.
#include <string>
#include <string_view>

#include "absl/strings/str_cat.h"
#include "pkg/utils/grpc/grpc_wire.h"
#include "pkg/utils/grpc/http2_server_connection.h"
#include "pkg/utils/grpc/message_prefix.h"

namespace vorn::utils::grpc {
namespace {

// Go's %q of plain ASCII text, which these header values are.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Why a "grpc-timeout" value is refused, as the library says it.
std::string TimeoutFault(std::string_view text) {
  if (text.size() < 2) return absl::StrCat("transport: timeout string is too short: ", Quoted(text));
  if (text.size() > 9) return absl::StrCat("transport: timeout string is too long: ", Quoted(text));
  if (std::string_view("HMSmun").find(text.back()) == std::string_view::npos) {
    return absl::StrCat("transport: timeout unit is not recognized: ", Quoted(text));
  }
  return absl::StrCat("strconv.ParseInt: parsing ", Quoted(text.substr(0, text.size() - 1)), ": invalid syntax");
}

// Where a base64 text stops being one, as the library counts: padded when
// its length is a multiple of four, else without padding.
size_t Base64FaultAt(std::string_view text) {
  const auto alphabet = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  };
  const bool padded = text.size() % 4 == 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (alphabet(text[i])) continue;
    // Padding only closes the last quantum, after two or three characters.
    if (padded && text[i] == '=' && i >= text.size() - 2 && i % 4 >= 2 &&
        text.find_first_not_of('=', i) == std::string_view::npos) {
      continue;
    }
    return i;
  }
  return text.empty() ? 0 : text.size() - 1;  // a lone character in the last quantum
}

// What the message's prefix says it holds; the body has the whole prefix.
uint64_t Announced(const std::string& body) { return ReadMessagePrefix(body.data()).length; }

std::string OverReceiving(uint64_t limit) {
  return absl::StrCat("the requests still being read on this connection would hold more than ", limit, " bytes");
}

std::string TooLarge(uint64_t size, uint32_t limit) {
  return absl::StrCat("grpc: received message larger than max (", size, " vs. ", limit, ")");
}

}  // namespace

void Http2ServerSession::RequestHeadersDone(ServerStream& s) {
  if (s.header_bytes > shared_->limits.max_header_list) {
    return AnswerEarly(s, {200, absl::StatusCode::kResourceExhausted,
                           absl::StrCat("request header list of ", s.header_bytes,
                                        " bytes is larger than the limit of ", shared_->limits.max_header_list)});
  }
  if (s.over_receiving) {
    return AnswerEarly(s, {200, absl::StatusCode::kResourceExhausted, OverReceiving(shared_->limits.max_receiving)});
  }
  const std::string type = s.content_type.value_or("");
  const bool grpc_type = type == "application/grpc" ||
                         (type.starts_with("application/grpc") && (type[16] == '+' || type[16] == ';'));
  if (!grpc_type) {
    return AnswerEarly(s, {415, absl::StatusCode::kInvalidArgument,
                           absl::StrCat("invalid gRPC request content-type ", Quoted(type))});
  }
  if (s.timeout) {
    auto timeout = ParseGrpcTimeout(*s.timeout);
    if (!timeout.ok()) {
      return AnswerEarly(s, {400, absl::StatusCode::kInternal,
                             absl::StrCat("malformed grpc-timeout: ", TimeoutFault(*s.timeout))});
    }
    const auto now = std::chrono::system_clock::now();
    s.deadline = *timeout >= std::chrono::system_clock::time_point::max() - now
                     ? std::chrono::system_clock::time_point::max()
                     : now + std::chrono::duration_cast<std::chrono::system_clock::duration>(*timeout);
  }
  if (!s.bad_binary_header.empty()) {
    return AnswerEarly(s, {400, absl::StatusCode::kInternal,
                           absl::StrCat("malformed binary metadata ", Quoted(s.bad_binary_value), " in header ",
                                        Quoted(s.bad_binary_header), ": illegal base64 data at input byte ",
                                        Base64FaultAt(s.bad_binary_value))});
  }
  if (s.http_method != "POST") {
    return AnswerEarly(s, {405, absl::StatusCode::kInternal,
                           absl::StrCat("Received a HEADERS frame with :method ", Quoted(s.http_method),
                                        " which should be POST")});
  }
  // No decompressor is linked in: a request that says it may be compressed
  // is refused before its message is read.
  if (!s.encoding.empty() && s.encoding != "identity") {
    return AnswerEarly(s, {200, absl::StatusCode::kUnimplemented,
                           absl::StrCat("grpc: Decompressor is not installed for grpc-encoding ",
                                        Quoted(s.encoding))});
  }
}

void Http2ServerSession::RequestData(ServerStream& s, const uint8_t* data, size_t len) {
  if (receiving_ + len > shared_->limits.max_receiving) {
    return AnswerEarly(s, {200, absl::StatusCode::kResourceExhausted, OverReceiving(shared_->limits.max_receiving)});
  }
  receiving_ += len;
  s.receiving += len;
  s.body.append(reinterpret_cast<const char*>(data), len);
  if (s.body.size() < 5) return;
  const uint64_t announced = Announced(s.body);
  const uint32_t limit = shared_->limits.max_receive;
  // A unary request is one message: nothing past the limit is kept.
  if (announced > limit) {
    AnswerEarly(s, {200, absl::StatusCode::kResourceExhausted, TooLarge(announced, limit)});
  } else if (s.body.size() > uint64_t{limit} + 10) {
    AnswerEarly(s, {200, absl::StatusCode::kResourceExhausted, TooLarge(s.body.size() - 5, limit)});
  } else if (s.body.capacity() < announced + 5) {
    s.body.reserve(announced + 5);
  }
}

void Http2ServerSession::RequestEnded(ServerStream& s) {
  s.request_ended = true;
  EndBodyDue(s);
  if (s.answered) return;
  // The message is read as a stream that ended early reads.
  if (s.body.empty()) return AnswerEarly(s, {200, absl::StatusCode::kUnknown, "EOF"});
  if (s.body.size() < 5 || s.body.size() < Announced(s.body) + 5) {
    return AnswerEarly(s, {200, absl::StatusCode::kUnknown, "unexpected EOF"});
  }
  if (s.body.size() > Announced(s.body) + 5) {
    return AnswerEarly(s, {200, absl::StatusCode::kInternal, "more than one request message"});
  }
  const uint8_t flag = ReadMessagePrefix(s.body.data()).flag;
  if (flag == 1) {
    return AnswerEarly(s, {200, absl::StatusCode::kInternal,
                           "grpc: compressed flag set with identity or empty encoding"});
  }
  if (flag != 0) {
    return AnswerEarly(s, {200, absl::StatusCode::kInternal,
                           absl::StrCat("grpc: received unexpected payload format ", flag)});
  }
  // Its bytes count until the service has it: it may wait for room.
  waiting_.push_back(streams_.at(s.id));
}

}  // namespace vorn::utils::grpc
