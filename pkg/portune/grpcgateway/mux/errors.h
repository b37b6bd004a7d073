// RPC statuses as HTTP answers: the status table and the JSON status body
// {"code": <number>, "message": <text>, "details": []}.
#pragma once

#include <string>

#include "absl/status/status.h"
#include "pkg/portune/grpcgateway/mux/server_metadata.h"
#include "pkg/utils/httpserver/server.h"

namespace vorn::portune::grpcgateway::mux {

// 0 → 200, 1 → 499, ..., 16 → 401; any other code 500 with the warning
// "Unknown gRPC error code: <n>".
int HTTPStatusFromCode(int code);

// {"code":5,"message":"Not Found","details":[]}
std::string StatusBody(int code, std::string_view message);

// Writes the status as the answer, with the call's metadata as an answer
// carries it; code 16 also sets WWW-Authenticate.
void WriteStatus(utils::httpserver::ResponseWriter& w, const absl::Status& status, const ServerMetadata& sm = {});

// The gateway's own refusal of a call its authorization turned down:
// {"message": <text>} with 401 for a token that does not verify (and
// WWW-Authenticate set to the text), 403 for a check that refused, 503
// until the permission table has loaded, 500 when the caller cannot be told.
int RefusalStatus(const absl::Status& status);
void WriteRefusal(utils::httpserver::ResponseWriter& w, const absl::Status& status);

}  // namespace vorn::portune::grpcgateway::mux
