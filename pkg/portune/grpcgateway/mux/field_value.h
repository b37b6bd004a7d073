// Setting request fields from texts of the URL, by reflection.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "google/protobuf/message.h"
#include "pkg/portune/grpcgateway/mux/route.h"

namespace vorn::portune::grpcgateway::mux {

// One path variable. A top-level scalar parses as the generated gateways of
// the API do (integers base-0: "0x1F" is 31, "010" is 8, "1_000" is 1000;
// enums by name or a declared base-0 number; repeated fields split at ",");
// a nested field parses as a query value. Errors:
// "type mismatch, parameter: <name>, error: <cause>" (InvalidArgument).
// A text for a string field must be UTF-8, here and in the query:
// "invalid UTF-8 in string field <full name>".
absl::Status SetPathParam(google::protobuf::Message* request, const PathParam& param, std::string_view value);

// One query key's values into the field at `path` (proto or JSON names);
// a path naming no field is no error. Errors as the query reader words them:
// "parsing field \"count\": ...", "too many values for field \"name\": a, b",
// "invalid path: \"x\" is not a message".
absl::Status SetQueryField(google::protobuf::Message* request, const std::vector<std::string>& path,
                           const std::vector<std::string>& values);

}  // namespace vorn::portune::grpcgateway::mux
