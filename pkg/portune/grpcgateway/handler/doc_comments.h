// What the API's files say about their declarations: the leading comment of
// each message, field, enum, enum value, service and method, by full name
// ("vorn.io.api.system.v1alpha2.types.UserPermissionsRequest.workspaceId";
// an enum value under its enum: "....PermissionCode.vorn_edgeunit_get").
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace vorn::portune::grpcgateway::handler {

class DocComments {
 public:
  // The comments of the API compiled into the program.
  static const DocComments& API();
  // From a serialized FileDescriptorSet; a set without source info gives none.
  static DocComments FromDescriptorSet(std::string_view serialized);

  // The comment's text: the lines of a paragraph joined by a space,
  // paragraphs by a blank line; empty when the declaration has none.
  const std::string& Of(const std::string& full_name) const;

 private:
  std::map<std::string, std::string, std::less<>> by_name_;
};

}  // namespace vorn::portune::grpcgateway::handler
