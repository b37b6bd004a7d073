// The call's response metadata as an HTTP answer carries it: each header
// entry a header "Grpc-Metadata-<key>"; each trailer entry a trailer
// "Grpc-Trailer-<key>", only when the request's TE header names "trailers",
// announced in "Trailer" and sent on a chunked answer.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "pkg/domainobj/keys/call_context.h"
#include "pkg/utils/httpserver/server.h"

namespace vorn::portune::grpcgateway::mux {

struct ServerMetadata {
  const domainobj::keys::ResponseMetadata* md = nullptr;  // null: none was attached
  bool trailers = false;  // the request accepts trailers
};

// `md` may be null (no call was made).
ServerMetadata ServerMetadataOf(const utils::httpserver::Request& request, const domainobj::keys::ResponseMetadata* md);

// Before the status: the header entries and, with trailers, their
// announcement and chunked transfer.
void WriteMetadataHeaders(const ServerMetadata& sm, utils::httpserver::ResponseWriter& w);

// Writes the status and the body, then the trailer entries when the
// request accepts them. A body that cannot be written is logged.
void WriteAnswer(const ServerMetadata& sm, int status, std::string_view body, utils::httpserver::ResponseWriter& w);
// The same with the body as pieces that `keep` holds, written uncopied
// where the writer can.
void WriteAnswer(const ServerMetadata& sm, int status, std::span<const std::string_view> pieces,
                 std::shared_ptr<const void> keep, utils::httpserver::ResponseWriter& w);

}  // namespace vorn::portune::grpcgateway::mux
