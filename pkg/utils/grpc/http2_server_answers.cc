// How an answer is put on its stream: the service's, with its message and
// metadata, or the transport's own refusal; a status message is cut to what
// the peer takes in one header block, so the stream still ends with it.
#include "pkg/utils/grpc/http2_server_answers.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "pkg/utils/grpc/grpc_wire.h"
#include "pkg/utils/grpc/http2_server_connection.h"
#include "pkg/utils/grpc/message_prefix.h"
#include "pkg/utils/grpc/nghttp2_header.h"
#include "pkg/utils/textconv/utf8.h"

namespace vorn::utils::grpc {
namespace {

// The most nghttp2 sends as one header block (its default).
constexpr size_t kMaxSendHeaderBlock = 64 * 1024;
// A field counts its name and value and 32 more, as HTTP/2 counts a list;
// its encoding adds a few bytes of lengths at most.
constexpr size_t kFieldOverhead = 32;
constexpr size_t kLengthSlack = 16;
constexpr std::string_view kEllipsis = "%E2%80%A6";  // "…"

size_t FieldsSize(const std::vector<nghttp2_nv>& nv) {
  size_t n = 0;
  for (const auto& f : nv) n += f.namelen + f.valuelen + kFieldOverhead;
  return n;
}

}  // namespace

std::string EncodeStatusMessageWithin(std::string_view text, size_t room) {
  std::string whole = EncodeGrpcMessage(text);
  if (whole.size() <= room) return whole;
  if (room < kEllipsis.size()) return "";
  const auto encoded_size = [](char c) -> size_t {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && b <= 0x7e && b != '%' ? 1 : 3;
  };
  // The bytes that fit beside the ellipsis, less a character they would split.
  size_t used = 0, fit = 0;
  while (fit < text.size() && used + encoded_size(text[fit]) + kEllipsis.size() <= room) {
    used += encoded_size(text[fit++]);
  }
  const size_t cut = textconv::CharacterStartAtOrBefore(text, fit);
  return EncodeGrpcMessage(text.substr(0, cut)).append(kEllipsis);
}

size_t Http2ServerSession::MessageRoomLocked(size_t others) const {
  const size_t peer = nghttp2_session_get_remote_settings(session_, NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE);
  const size_t limit = std::min(peer, kMaxSendHeaderBlock);
  const size_t own = others + std::string_view("grpc-message").size() + kFieldOverhead + kLengthSlack;
  return limit > own ? limit - own : 0;
}

void Http2ServerSession::SubmitAnswer(ServerStream& s, ServerAnswer answer) {
  std::vector<nghttp2_nv> nv;
  std::vector<std::string> texts;  // what nv points into, beside the answer
  texts.reserve(answer.header.size() + answer.trailer.size() + 2);
  nv.push_back(NgHeader(":status", "200"));
  nv.push_back(NgHeader("content-type", "application/grpc"));
  auto add = [&nv, &texts](const MetadataEntries& entries) {
    for (const auto& [key, value] : entries) {
      nv.push_back(NgHeader(key, BinaryHeader(key) ? texts.emplace_back(EncodeBinaryHeader(value)) : value));
    }
  };
  add(answer.header);
  if (answer.status.ok()) {
    const uint32_t len = static_cast<uint32_t>(answer.message.size());
    const auto prefix = MessagePrefixOf(len);
    std::memcpy(s.prefix, prefix.data(), sizeof(s.prefix));
    s.out = std::move(answer.message);
    s.out_sent = 0;
    s.trailer = std::move(answer.trailer);
    nghttp2_data_provider provider{};
    provider.source.ptr = &s;
    provider.read_callback = AnswerReader();
    nghttp2_submit_response(session_, s.id, nv.data(), nv.size(), &provider);
    Hold(s, s.OutSize());
    return;
  }
  const std::string& code = texts.emplace_back(absl::StrCat(static_cast<int>(answer.status.code())));
  if (!answer.header.empty()) {
    nghttp2_submit_headers(session_, NGHTTP2_FLAG_NONE, s.id, nullptr, nv.data(), nv.size(), nullptr);
    nv.clear();
  }
  // Trailers only when no header metadata went first: one HEADERS frame
  // ends the stream.
  nv.push_back(NgHeader("grpc-status", code));
  add(answer.trailer);
  const std::string message = EncodeStatusMessageWithin(std::string_view(answer.status.message().data(), answer.status.message().size()), MessageRoomLocked(FieldsSize(nv)));
  if (!message.empty()) nv.push_back(NgHeader("grpc-message", message));
  nghttp2_submit_headers(session_, NGHTTP2_FLAG_END_STREAM, s.id, nullptr, nv.data(), nv.size(), nullptr);
}

void Http2ServerSession::AnswerEarly(ServerStream& s, const Refusal& refusal) {
  if (s.answered) return;
  s.answered = true;
  const std::string status = absl::StrCat(refusal.http_status);
  const std::string code_text = absl::StrCat(static_cast<int>(refusal.code));
  std::vector<nghttp2_nv> nv = {NgHeader(":status", status), NgHeader("content-type", "application/grpc"),
                                NgHeader("grpc-status", code_text)};
  const std::string encoded = EncodeStatusMessageWithin(refusal.message, MessageRoomLocked(FieldsSize(nv)));
  nv.push_back(NgHeader("grpc-message", encoded));
  nghttp2_submit_response(session_, s.id, nv.data(), nv.size(), nullptr);
  NoLongerReceiving(s);
  if (!s.request_ended) {
    // The rest of the request is not wanted: the stream is reset once the
    // answer is out (a reset queued now would drop the answer).
    s.refused = true;
    std::string().swap(s.body);
  }
}

}  // namespace vorn::utils::grpc
