// A response writer that keeps what a handler wrote, for tests.
#pragma once

#include <map>
#include <string>

#include "absl/strings/ascii.h"
#include "pkg/utils/httpserver/server.h"

namespace vorn::portune::grpcgateway::testing {

// Keeps status, headers and body in memory. Flush marks the headers as sent, after which SetStatus
// and SetHeader are silently ignored; Write alone does not set that mark, so a handler can still
// change the status after writing body bytes. Header names are stored in lower case, so lookups
// ignore case.
class RecordingWriter final : public utils::httpserver::ResponseWriter {
 public:
  void SetStatus(int status) override {
    if (!sent_) status_ = status;
  }
  int Status() const override { return status_; }
  void SetHeader(std::string_view name, std::string_view value) override {
    if (!sent_) headers_[Key(name)] = std::string(value);
  }
  void AddHeader(std::string_view name, std::string_view value) override { SetHeader(name, value); }
  void DeleteHeader(std::string_view name) override { headers_.erase(Key(name)); }
  std::string_view GetHeader(std::string_view name) const override {
    auto it = headers_.find(Key(name));
    // The view points into the stored value and holds only until that header is changed or
    // removed. An absent header and an empty one look alike here; HasHeader tells them apart.
    return it == headers_.end() ? std::string_view() : std::string_view(it->second);
  }
  bool Write(std::string_view data) override {
    body_.append(data);
    return true;
  }
  bool Flush() override {
    sent_ = true;
    return true;
  }
  size_t BytesWritten() const override { return body_.size(); }
  bool HeadersSent() const override { return sent_; }

  const std::string& body() const { return body_; }
  bool HasHeader(std::string_view name) const { return headers_.contains(Key(name)); }

 private:
  static std::string Key(std::string_view n) { return absl::AsciiStrToLower(absl::string_view(n.data(), n.size())); }
  // A handler that sets no status is seen as answering 200.
  int status_ = 200;
  bool sent_ = false;
  std::map<std::string, std::string> headers_;
  std::string body_;
};

// A request as the HTTP server hands it over.
inline utils::httpserver::Request MakeRequest(std::string method, std::string target, std::string body = "",
                                              std::vector<utils::httpserver::Header> headers = {}) {
  utils::httpserver::Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  // Splits at the first question mark only: /a?b=c?d gives the path /a and the query b=c?d. The
  // target itself stays whole. It reads r.target because the parameter has been moved from.
  if (auto q = r.target.find('?'); q != std::string::npos) {
    r.path = r.target.substr(0, q);
    r.query = r.target.substr(q + 1);
  } else {
    r.path = r.target;
  }
  r.body = std::move(body);
  r.headers = std::move(headers);
  r.remote_address = "127.0.0.1";
  r.remote_port = 40000;
  return r;
}

}  // namespace vorn::portune::grpcgateway::testing
