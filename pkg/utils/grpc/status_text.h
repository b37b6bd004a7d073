#pragma once

#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "grpcpp/support/status.h"

namespace vorn::utils::grpc {

// The name a failed call's text gives a gRPC status code ("NotFound",
// "InvalidArgument", ...); "Code(<n>)" for a number outside the table.
std::string CodeName(int code);

// A failed call's status as it reads inside an error text of ours:
// "rpc error: code = <Name> desc = <message>".
std::string StatusText(const absl::Status& status);
std::string StatusText(const ::grpc::Status& status);
std::string StatusText(int code, std::string_view message);
// The same with the code's name given, for a caller that names some codes
// its own way.
std::string StatusText(std::string_view code_name, std::string_view message);

}  // namespace vorn::utils::grpc
