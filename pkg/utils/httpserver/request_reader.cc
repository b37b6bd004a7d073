/*
 * Turns a connection's bytes into one request after another and picks the status a refused one is
 * answered with. Next has to come first, as no parser exists until then. Feed pushes buffered
 * bytes into it, and ReadFailed settles what an ended read means for a request still under way;
 * errors from both go through Fail. Take empties the parser, and ToRequest copies or moves the
 * message into the handler's form.
 */
#include "pkg/utils/httpserver/request_reader.h"

#include <iterator>

#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>

namespace vorn::utils::httpserver {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr uint32_t kHeaderLimit = 1u << 20;
// Beast keeps a field's name and value behind 16-bit offsets (two bytes of
// separator included) and throws for anything longer.
constexpr size_t kFieldLimit = 0xffff - 2;

}  // namespace

void RequestReader::Parser::on_field_impl(http::field name, beast::string_view name_string, beast::string_view value,
                                          beast::error_code& ec) {
  // A value of 65533 bytes is stored; one of 65534 fails as header_limit, which Fail turns into
  // 431.
  if (name_string.size() > kFieldLimit || value.size() > kFieldLimit) {
    ec = http::error::header_limit;
    return;
  }
  get().insert(name, name_string, value);
}

void RequestReader::Next() {
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  parser_->body_limit(max_body_bytes_);
  refusal_ = 0;
}

std::string_view RequestReader::Target() const {
  const auto target = parser_->get().target();
  return std::string_view(target.data(), target.size());
}

RequestReader::Step RequestReader::Feed(beast::flat_buffer& buffer) {
  for (;;) {
    // A request without a body is done with its header, so the call after kHeader reports it even
    // when the buffer is empty.
    if (parser_->is_done()) return Step::kMessage;
    if (buffer.size() == 0) return Step::kMore;
    beast::error_code ec;
    // Read before the put, which may finish the header: it makes kHeader come once per request and
    // tells Fail which part broke.
    const bool had_header = parser_->is_header_done();
    const size_t used = parser_->put(buffer.data(), ec);
    buffer.consume(used);
    // Bytes of an unfinished line stay in the buffer, and the next read has to append to them.
    if (ec == http::error::need_more) return Step::kMore;
    if (ec) return Fail(ec, had_header);
    if (!had_header && parser_->is_header_done()) {
      if (auto len = parser_->content_length(); len && *len > max_body_bytes_) {
        refusal_ = 413;
        return Step::kFailed;
      }
      return Step::kHeader;
    }
    if (used == 0 && !parser_->is_done()) return Step::kMore;
  }
}

RequestReader::Step RequestReader::ReadFailed(beast::error_code ec) {
  if (!parser_->is_header_done()) {
    if (ec == net::error::eof) {
      // A close before the first byte of a request gets no answer; one after half a header becomes
      // partial_message, hence 400.
      if (!parser_->got_some()) return Fail(http::error::end_of_stream, false);
      ec = {};
      parser_->put_eof(ec);
      if (!ec) ec = http::error::partial_message;
    }
    return Fail(ec, false);
  }
  if (ec == net::error::eof) {
    ec = {};
    parser_->put_eof(ec);
    if (!ec && parser_->is_done()) return Step::kMessage;
  }
  return Fail(ec ? ec : http::error::partial_message, true);
}

RequestReader::Step RequestReader::Fail(beast::error_code ec, bool in_body) {
  // Tested ahead of in_body, so a chunked body that outgrows the limit midway still gets 413.
  if (ec == http::error::body_limit) {
    refusal_ = 413;
  } else if (in_body) {
    // A body that does not arrive whole, or in time, ends the connection.
    refusal_ = 0;
  } else if (ec == http::error::header_limit) {
    refusal_ = 431;
  } else if (ec != http::error::end_of_stream && ec != beast::error::timeout && ec != net::error::operation_aborted &&
             ec != net::error::connection_reset && ec != net::error::eof) {
    refusal_ = 400;
  } else {
    refusal_ = 0;
  }
  return Step::kFailed;
}

RequestReader::Message RequestReader::Take() { return parser_->release(); }

std::string_view RefusalBody(int status) {
  switch (status) {
    case 400:
      return "400 Bad Request";
    case 413:
      return "413 Request Entity Too Large";
    case 431:
      return "431 Request Header Fields Too Large";
    case 503:
      return "503 Service Unavailable";
  }
  return {};
}

Request ToRequest(RequestReader::Message& message, const Peer& peer, bool tls) {
  Request req;
  req.method = std::string(message.method_string());
  req.target = std::string(message.target());
  // Only the first question mark splits: "/a?b=1?c" gives path "/a" and query "b=1?c", neither of
  // them decoded.
  if (auto q = req.target.find('?'); q != std::string::npos) {
    req.path = req.target.substr(0, q);
    req.query = req.target.substr(q + 1);
  } else {
    req.path = req.target;
  }
  req.headers.reserve(static_cast<size_t>(std::distance(message.begin(), message.end())));
  for (const auto& f : message) {
    req.headers.push_back({std::string(f.name_string()), std::string(f.value())});
  }
  req.body = std::move(message.body());
  req.remote_address = peer.address;
  req.remote_port = peer.port;
  req.tls = tls;
  req.version = message.version();
  return req;
}

}  // namespace vorn::utils::httpserver
