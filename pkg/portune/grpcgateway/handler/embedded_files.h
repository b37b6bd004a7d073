// Files compiled into the program.
#pragma once

#include <string_view>
#include <vector>

namespace vorn::portune::grpcgateway::handler {

struct EmbeddedFile {
  std::string_view name;  // file name within its package
  std::string_view data;
};

// The Swagger UI of the npm package swagger-ui-dist, byte for byte.
const std::vector<EmbeddedFile>& SwaggerUIFiles();

// The API's files as a serialized FileDescriptorSet with source info (their
// comments), without the files they import.
std::string_view APIDescriptorSet();

}  // namespace vorn::portune::grpcgateway::handler
