// Rewrites the values of JSON-patch operations on a device from the API's
// form into the object's where the two differ: configuration data is JSON
// text in the API and JSON in the object, and the object repeats the
// protocol name in the protocol and in every visitor.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"

namespace vorn::portune::biz::device {

class JSONPathValueHandler {
 public:
  virtual ~JSONPathValueHandler() = default;
  // The operation's value text rewritten; protocol_name is the device's
  // (empty when RequiredProtocolName is false).
  virtual absl::StatusOr<std::string> Handle(const std::string& value, const std::string& protocol_name) const = 0;
  virtual bool Match(std::string_view path) const = 0;
  virtual bool RequiredProtocolName() const = 0;
};

// In the order they are tried: the protocol, the properties, the protocol's
// configuration data, the whole spec field, one property, one property's visitors, one
// visitor's configuration data.
const std::vector<std::unique_ptr<const JSONPathValueHandler>>& Handlers();

// The first handler that claims the path, or null.
const JSONPathValueHandler* FindHandler(std::string_view path);

}  // namespace vorn::portune::biz::device
