/*
 * Gathers a handler's status, fields and body and sends them as one answer or as a chunked stream.
 * Until the first Flush the body waits here, either copied into a buffer or as views of shared
 * texts, and Finish sends it behind a head that states its length. Flush sends the head and what
 * was held; later writes go out as chunks of their own, and Finish adds the closing one. Once the
 * head is out, status and fields no longer change, and a broken output makes writing, flushing and
 * finishing return false.
 */
#include "pkg/utils/httpserver/answer_writer.h"

#include <array>

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>

#include "absl/container/inlined_vector.h"
#include "glog/logging.h"

namespace vorn::utils::httpserver {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

beast::string_view View(std::string_view s) { return beast::string_view(s.data(), s.size()); }

// The buffers of a chunk, its framing included, while the chunk lives: a
// chunk of one body buffer, or the last with its trailers, needs no room
// of its own.
using ChunkBuffers = absl::InlinedVector<net::const_buffer, 6>;

template <class Chunk>
ChunkBuffers Buffers(const Chunk& chunk) {
  ChunkBuffers out;
  for (net::const_buffer b : beast::buffers_range_ref(chunk)) out.push_back(b);
  return out;
}

}  // namespace

// Ignored once the head is out, as are the header setters below.
void AnswerWriter::SetStatus(int status) {
  if (!sent_) status_ = status;
}

void AnswerWriter::SetHeader(std::string_view name, std::string_view value) {
  if (sent_) return;
  header_.set(View(name), View(value));
}

// Unlike SetHeader, keeps fields of the same name: two calls with Set-Cookie give two lines.
void AnswerWriter::AddHeader(std::string_view name, std::string_view value) {
  if (sent_) return;
  header_.insert(View(name), View(value));
}

void AnswerWriter::DeleteHeader(std::string_view name) {
  if (!sent_) header_.erase(View(name));
}

// The view points into the stored field, so it holds only until that field is changed or Finish
// moves the fields away. An absent field and an empty one look the same.
std::string_view AnswerWriter::GetHeader(std::string_view name) const {
  auto it = header_.find(View(name));
  if (it == header_.end()) return {};
  return std::string_view(it->value().data(), it->value().size());
}

bool AnswerWriter::Write(std::string_view data) {
  if (out_.Broken()) return false;
  written_ += data.size();
  if (!streaming_) {
    // Shared pieces were written earlier, so they must be in the buffer before this data.
    Flatten();
    // Counted before the room is made, so that a writer past the bound
    // waits for room rather than piling bytes on top of it.
    const size_t size = buffer_.size() + data.size();
    // Reported again only after growing by a quarter, so small writes don't each reach the output:
    // first at 262144 bytes, then not before 327680.
    if (size >= kAnswerCountedFromBytes && size >= reported_ + reported_ / 4) {
      reported_ = size;
      out_.Holding(reported_);
    }
    buffer_.append(data);
    return true;
  }
  // HEAD gets no body, though the bytes are counted as written. An empty chunk would have size
  // zero, which ends a chunked body.
  if (head_ || data.empty()) return true;
  const net::const_buffer body(data.data(), data.size());
  return SendChunk(std::span(&body, 1));
}

bool AnswerWriter::WriteShared(std::span<const std::string_view> pieces, std::shared_ptr<const void> keep) {
  if (out_.Broken()) return false;
  std::vector<net::const_buffer> buffers;
  // With room for the head that goes before them.
  buffers.reserve(pieces.size() + 1);
  size_t size = 0;
  for (std::string_view piece : pieces) {
    if (piece.empty()) continue;
    buffers.emplace_back(piece.data(), piece.size());
    size += piece.size();
  }
  written_ += size;
  if (streaming_) {
    if (head_ || size == 0) return true;
    return SendChunk(buffers);
  }
  // Views serve only as the whole body. Behind earlier bytes the pieces are copied, and `keep` is
  // not needed past this call.
  if (!buffer_.empty() || !shared_.empty()) {
    Flatten();
    for (net::const_buffer b : buffers) buffer_.append(static_cast<const char*>(b.data()), b.size());
    return true;
  }
  shared_ = std::move(buffers);
  shared_size_ = size;
  keep_ = std::move(keep);
  return true;
}

bool AnswerWriter::SendChunk(std::span<const net::const_buffer> buffers) {
  // The chunk holds the text of its size: it outlives the send.
  const auto chunk = http::make_chunk(buffers);
  return out_.Send(Buffers(chunk));
}

bool AnswerWriter::Flush() {
  if (out_.Broken()) return false;
  Flatten();
  if (!streaming_) {
    if (!StatusFits()) return false;
    streaming_ = true;
    sent_ = true;
    http::response<http::empty_body> res(static_cast<http::status>(status_), version_);
    // Assigning the base also overwrites status and version with the defaults in `header_`, so
    // both are set again after it.
    res.base() = header_;
    res.result(static_cast<unsigned>(status_));
    res.version(version_);
    res.chunked(!head_);
    // A chunked body ends itself, trailers and all; one of HTTP/1.0, which
    // has no chunks, ends with the connection.
    res.keep_alive(keep_alive_ && version_ >= 11);
    const std::string head = AnswerHead(res.base());
    const net::const_buffer bytes = net::buffer(head);
    if (!out_.Send(std::span(&bytes, 1))) return false;
    std::string pending;
    pending.swap(buffer_);
    // Write counts these bytes again: 500 held bytes go from 500 to 0 and back to 500.
    written_ -= pending.size();
    if (!pending.empty()) return Write(pending);
  }
  return true;
}

// Sent with the last chunk only; an answer that was never flushed goes out without trailers.
void AnswerWriter::AddTrailer(std::string_view name, std::string_view value) { trailer_.insert(View(name), View(value)); }

void AnswerWriter::HandOff(Resume resume) {
  // Runs at once where waiting is allowed. It must also stay with this writer once the head is
  // out, since the worker goes on with a new writer, which would send a second head.
  if (!out_.OnIoThread() || sent_ || out_.Broken()) return resume(*this);
  resume_ = std::move(resume);
}

bool AnswerWriter::Finish() {
  if (out_.Broken()) return false;
  if (streaming_) {
    // A streamed HEAD answer was complete with its head, so no last chunk follows.
    if (head_) return keep_alive_ && version_ >= 11;
    const auto last = http::make_chunk_last(trailer_);
    return out_.Send(Buffers(last)) && keep_alive_ && version_ >= 11;
  }
  if (!StatusFits()) return false;
  sent_ = true;
  http::response<http::empty_body> res(static_cast<http::status>(status_), version_);
  res.base() = std::move(header_);
  res.result(static_cast<unsigned>(status_));
  res.version(version_);
  const bool no_body = status_ == 204 || status_ == 304 || (status_ >= 100 && status_ < 200);
  // HEAD still states the length its body would have: 500 held bytes give Content-Length 500 and
  // no body.
  if (!no_body) res.content_length(shared_.empty() ? buffer_.size() : shared_size_);
  res.keep_alive(keep_alive_);
  // The bytes the library's serializer writes, in two buffers rather than
  // one per field.
  const std::string head = AnswerHead(res.base());
  if (!shared_.empty() && !no_body && !head_) {
    shared_.insert(shared_.begin(), net::buffer(head));
    return out_.Send(shared_) && keep_alive_;
  }
  // The conditional yields a view of `buffer_`, not a copy, so the body is sent from where it
  // lies.
  const std::array<net::const_buffer, 2> answer = {net::buffer(head),
                                                   net::buffer(no_body || head_ ? std::string_view() : buffer_)};
  return out_.Send(answer) && keep_alive_;
}

// Keeps the body in one form: `buffer_` and `shared_` are never both filled. `keep_` is let go
// last, as the views need it while they are copied.
void AnswerWriter::Flatten() {
  if (shared_.empty()) return;
  buffer_.reserve(buffer_.size() + shared_size_);
  for (net::const_buffer b : shared_) buffer_.append(static_cast<const char*>(b.data()), b.size());
  shared_.clear();
  shared_size_ = 0;
  keep_.reset();
}

// No status line carries more than three digits: the connection is dropped
// without an answer.
bool AnswerWriter::StatusFits() {
  if (status_ >= 0 && status_ <= 999) return true;
  LOG(ERROR) << "http connection dropped: invalid status-code";
  out_.Break();
  return false;
}

std::string AnswerHead(const http::response_header<>& h) {
  const unsigned version = h.version();
  const unsigned code = h.result_int();
  const beast::string_view reason = h.reason();
  // 13 is "HTTP/1.1 404 ", the 4 after the reason two line ends; each field's 4 is ": " and its
  // line end. With "Not Found" and no fields: 13 + 9 + 4 = 26.
  size_t size = 13 + reason.size() + 4;
  for (const auto& f : h) size += f.name_string().size() + f.value().size() + 4;
  std::string out;
  out.reserve(size);
  out.append("HTTP/");
  out.push_back(static_cast<char>('0' + version / 10));
  out.push_back('.');
  out.push_back(static_cast<char>('0' + version % 10));
  out.push_back(' ');
  // One digit per place, so the code must be within 0 to 999, which AnswerWriter checks
  // beforehand; 7 becomes "007".
  out.push_back(static_cast<char>('0' + code / 100));
  out.push_back(static_cast<char>('0' + (code / 10) % 10));
  out.push_back(static_cast<char>('0' + code % 10));
  out.push_back(' ');
  out.append(reason.data(), reason.size());
  out.append("\r\n");
  for (const auto& f : h) {
    out.append(f.name_string().data(), f.name_string().size());
    out.append(": ");
    out.append(f.value().data(), f.value().size());
    out.append("\r\n");
  }
  out.append("\r\n");
  return out;
}

// Builds head and body in one string without an AnswerWriter, so nothing here checks the status:
// the caller passes one of at most three digits.
std::string ClosingAnswer(int status, std::string_view body) {
  http::response<http::empty_body> res(static_cast<http::status>(status), 11);
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::connection, "close");
  res.content_length(body.size());
  std::string out = AnswerHead(res.base());
  out.append(body);
  return out;
}

}  // namespace vorn::utils::httpserver
