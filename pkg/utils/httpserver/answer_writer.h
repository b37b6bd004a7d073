// An HTTP/1.1 answer as a handler writes it: status and header fields until
// the first byte goes out, then a body of known length or, after Flush, a
// chunked stream that ends with the trailers. The bytes go to an
// AnswerOutput, the connection the request came on.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>

#include "pkg/utils/httpserver/server.h"

namespace vorn::utils::httpserver {

// Answer bodies from this size on count against the server's bound on answer
// bytes from the moment they are held; smaller ones mostly go out in one
// write and count only if they wait for their reader.
inline constexpr size_t kAnswerCountedFromBytes = 256u << 10;

// What an answer is written to. Called from the handler's thread only.
class AnswerOutput {
 public:
  // The answer's body holds `bytes` in memory that have not gone out yet.
  virtual void Holding(uint64_t bytes) = 0;
  // False once the connection is broken.
  virtual bool Send(std::span<const boost::asio::const_buffer> buffers) = 0;
  virtual bool Broken() const = 0;
  // The connection is dropped after the answer, which does not end cleanly.
  virtual void Break() = 0;
  virtual bool PeerClosed() const = 0;
  // The handler runs on an I/O thread, which must never wait.
  virtual bool OnIoThread() const = 0;

 protected:
  ~AnswerOutput() = default;
};

class AnswerWriter final : public ResponseWriter {
 public:
  // `keep_alive`: the request lets the connection serve another after it.
  AnswerWriter(AnswerOutput& out, bool head, unsigned version, bool keep_alive)
      : out_(out), head_(head), version_(version), keep_alive_(keep_alive) {}

  void SetStatus(int status) override;
  int Status() const override { return status_; }
  void SetHeader(std::string_view name, std::string_view value) override;
  void AddHeader(std::string_view name, std::string_view value) override;
  void DeleteHeader(std::string_view name) override;
  std::string_view GetHeader(std::string_view name) const override;
  bool Write(std::string_view data) override;
  // Kept as views while they are all the body; a later write copies them.
  bool WriteShared(std::span<const std::string_view> pieces, std::shared_ptr<const void> keep) override;
  bool Flush() override;
  size_t BytesWritten() const override { return written_; }
  bool HeadersSent() const override { return sent_; }
  void Abort() override { out_.Break(); }
  bool PeerClosed() const override { return out_.PeerClosed(); }
  void AddTrailer(std::string_view name, std::string_view value) override;
  void HandOff(Resume resume) override;
  bool HandedOff() const { return resume_ != nullptr; }
  // After HandOff on the I/O thread: what goes on with the call on a worker.
  Resume TakeResume() { return std::move(resume_); }

  // Ends the answer; true when the connection may serve another request.
  bool Finish();

 private:
  // The shared pieces, copied into the buffer.
  void Flatten();
  bool StatusFits();
  // The body bytes `buffers` as one chunk.
  bool SendChunk(std::span<const boost::asio::const_buffer> buffers);

  AnswerOutput& out_;
  bool head_;
  unsigned version_;
  bool keep_alive_;
  int status_ = 200;
  boost::beast::http::response_header<> header_;
  boost::beast::http::fields trailer_;
  std::string buffer_;
  // Or the body as views of texts `keep_` holds (see WriteShared).
  std::vector<boost::asio::const_buffer> shared_;
  size_t shared_size_ = 0;
  std::shared_ptr<const void> keep_;
  size_t written_ = 0;
  size_t reported_ = 0;  // the body's size when last counted as held
  bool streaming_ = false;
  bool sent_ = false;
  Resume resume_;
};

// An answer's status line, fields and blank line, as the library writes them.
std::string AnswerHead(const boost::beast::http::response_header<>& h);

// A whole plain-text answer that ends the connection, for a refusal.
std::string ClosingAnswer(int status, std::string_view body);

}  // namespace vorn::utils::httpserver
