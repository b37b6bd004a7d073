// Query strings: parsed as the URL rules of the web have it ("&" between
// pairs, "+" for a space, percent escapes), and bound to request fields by
// their dotted proto or JSON names.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "google/protobuf/message.h"

namespace vorn::portune::grpcgateway::mux {

// Keys in the order they first appear, each with its values in order.
using QueryValues = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Reads every pair it can; the error is the first fault met
// ("invalid URL escape \"%zz\"", "invalid semicolon separator in query").
absl::Status ParseQuery(std::string_view raw, QueryValues* out);

// The form of a request: the fields of a form body first, then the URL
// query's; the error is the first fault met, the body's before the query's.
absl::Status ParseForm(std::string_view form_body, std::string_view query, QueryValues* out);

// Query unescaping of one key or value; false on a malformed escape, with
// `bad` set to the offending text (at most three characters).
bool QueryUnescape(std::string_view in, std::string* out, std::string* bad);

// Sets the fields the keys name: "a.b" walks singular messages, "m[k]" sets
// key k of map m; keys that name no field are ignored, and keys under one
// of `filter`'s paths (proto names) are skipped. Scalars parse as query
// values do: integers in decimal only, enums by name or declared number.
absl::Status PopulateQueryParameters(google::protobuf::Message* message, const QueryValues& values,
                                     const std::vector<std::vector<std::string>>& filter);

// As PopulateQueryParameters, each key that reads set and the others left
// out: what a request that does not read whole still says.
void PopulateReadableQueryParameters(google::protobuf::Message* message, const QueryValues& values,
                                     const std::vector<std::vector<std::string>>& filter);

}  // namespace vorn::portune::grpcgateway::mux
