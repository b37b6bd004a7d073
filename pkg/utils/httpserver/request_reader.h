// Reading one HTTP/1.1 request at a time from a connection's bytes, with
// Beast's parser: its header and body limits, what a request that breaks
// them or does not parse is answered, and the Request a handler gets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "pkg/utils/httpserver/server.h"

namespace vorn::utils::httpserver {

class RequestReader {
 public:
  using Message = boost::beast::http::request<boost::beast::http::string_body>;
  enum class Step {
    kMore,     // every byte is taken: read more
    kHeader,   // the header is in (the body's limits start now)
    kMessage,  // the whole request is in: Take it
    kFailed,   // the request is refused (see Refusal) or the connection ends
  };

  explicit RequestReader(uint64_t max_body_bytes) : max_body_bytes_(max_body_bytes) {}

  // Forgets the request before and starts on the next.
  void Next();
  // Once the header is in: the target it names.
  std::string_view Target() const;
  // Feeds what `buffer` holds, consuming what the parser takes; returns
  // after the header is done, so that the reader's deadline can move.
  Step Feed(boost::beast::flat_buffer& buffer);
  // A read ended with `ec` (the peer's close included).
  Step ReadFailed(boost::beast::error_code ec);
  // After kFailed: the status to answer with, or 0 to close without one.
  int Refusal() const { return refusal_; }
  // After kMessage.
  Message Take();

 private:
  // Refuses a field too long to store as too large a header, in place of
  // the container's exception.
  class Parser final : public boost::beast::http::request_parser<boost::beast::http::string_body> {
    void on_field_impl(boost::beast::http::field name, boost::beast::string_view name_string,
                       boost::beast::string_view value, boost::beast::error_code& ec) override;
  };

  Step Fail(boost::beast::error_code ec, bool in_body);

  uint64_t max_body_bytes_;
  std::optional<Parser> parser_;
  int refusal_ = 0;
};

// The text of a refusal's plain answer: "431 Request Header Fields Too Large".
std::string_view RefusalBody(int status);

// The peer's address as a handler sees it: IPv4-mapped IPv6 as IPv4.
struct Peer {
  std::string address;  // "" when unknown
  uint16_t port = 0;
};

// What a handler gets of `message`, which it takes apart.
Request ToRequest(RequestReader::Message& message, const Peer& peer, bool tls);

}  // namespace vorn::utils::httpserver
