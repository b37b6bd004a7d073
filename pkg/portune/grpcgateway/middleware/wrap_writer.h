// A response writer that records the status and the body size a handler
// wrote, for the access log. Only the first status counts; a body written
// without one counts as 200; a flush before anything leaves the status 0.
#pragma once

#include "pkg/utils/httpserver/server.h"

namespace vorn::portune::grpcgateway::middleware {

class WrapResponseWriter final : public utils::httpserver::ResponseWriter {
 public:
  explicit WrapResponseWriter(utils::httpserver::ResponseWriter& inner) : inner_(inner) {}

  void SetStatus(int status) override {
    if (wrote_header_) return;
    code_ = status;
    wrote_header_ = true;
    inner_.SetStatus(status);
  }
  int Status() const override { return code_; }
  void SetHeader(std::string_view n, std::string_view v) override { inner_.SetHeader(n, v); }
  void AddHeader(std::string_view n, std::string_view v) override { inner_.AddHeader(n, v); }
  void DeleteHeader(std::string_view n) override { inner_.DeleteHeader(n); }
  std::string_view GetHeader(std::string_view n) const override { return inner_.GetHeader(n); }
  bool Write(std::string_view data) override {
    if (!wrote_header_) SetStatus(200);
    bytes_ += data.size();
    return inner_.Write(data);
  }
  bool WriteShared(std::span<const std::string_view> pieces, std::shared_ptr<const void> keep) override {
    if (!wrote_header_) SetStatus(200);
    for (std::string_view piece : pieces) bytes_ += piece.size();
    return inner_.WriteShared(pieces, std::move(keep));
  }
  bool Flush() override {
    wrote_header_ = true;
    return inner_.Flush();
  }
  size_t BytesWritten() const override { return bytes_; }
  bool HeadersSent() const override { return inner_.HeadersSent(); }
  void Abort() override { inner_.Abort(); }
  bool PeerClosed() const override { return inner_.PeerClosed(); }
  void AddTrailer(std::string_view n, std::string_view v) override { inner_.AddTrailer(n, v); }

  utils::httpserver::ResponseWriter& Unwrap() { return inner_; }

 private:
  utils::httpserver::ResponseWriter& inner_;
  bool wrote_header_ = false;
  int code_ = 0;
  size_t bytes_ = 0;
};

}  // namespace vorn::portune::grpcgateway::middleware
