/*
 * Turns the value of a patch operation into the text the device object stores, choosing the
 * conversion by path. FindHandler walks the fixed list from Handlers and returns the first match
 * or null; RequiredProtocolName then tells whether Handle needs the device's protocol name. Each
 * Handle parses the value, builds the object's form and writes that back as JSON. Configuration
 * handlers expect a JSON string that itself contains JSON, while the property and spec handlers
 * expect JSON shaped like an API message.
 */
#include "pkg/portune/biz/device/path_value_handlers.h"

#include "absl/strings/str_cat.h"
#include "core/v1beta1/device.pb.h"
#include "pkg/portune/biz/device/device_conversion.h"
#include "pkg/utils/depthlimit/json_parse.h"
#include "pkg/utils/protojson/codec.h"
#include "re2/re2.h"

namespace vorn::portune::biz::device {
namespace {

using apiv1beta1::DeviceProperty;
using apiv1beta1::DeviceSpec;

// Keeps only the cause's message and replaces its code with Internal, so even malformed input
// surfaces as Internal once it passes through here.
absl::Status Failed(std::string_view what, const absl::Status& cause) {
  return absl::InternalError(absl::StrCat(std::string(what), ": ", std::string(cause.message())));
}

// A null where the path needs an object: the patch lacks what it asks to write.
absl::Status Missing(std::string_view what) {
  // Returned by the handlers without going through Failed, which is what preserves the
  // InvalidArgument code.
  return absl::InvalidArgumentError(absl::StrCat("parse JSON to resources failed: ", std::string(what), " is required"));
}

// The configuration handlers take a JSON string holding the object's text
// (null reads as an empty text).
absl::StatusOr<std::string> DecodeText(const std::string& value) {
  // Only the outer layer is decoded here: "{\"a\":1}" in quotes becomes the text {"a":1}, which
  // BuildDeviceProtocolAndVisitors parses in turn.
  auto parsed = ReadDataJSON(value);
  if (!parsed.ok()) return parsed.status();
  if (parsed->is_null()) return std::string();
  // Configuration sent as a bare object such as {"a":1} ends here, since it must arrive quoted as
  // a string.
  if (!parsed->is_string()) {
    return absl::InvalidArgumentError(absl::StrCat("cannot unmarshal ", parsed->type_name(), " into a string"));
  }
  return parsed->get<std::string>();
}

// One API message in its own JSON form; a null value gives no message.
template <class Message>
absl::StatusOr<std::optional<Message>> DecodeMessage(const DataJson& value) {
  // Null is reported apart from an error so that each caller can decide: a single property or a
  // spec refuses it, a list takes it as an empty property.
  if (value.is_null()) return std::optional<Message>();
  if (!value.is_object()) {
    return absl::InvalidArgumentError(
        absl::StrCat("cannot unmarshal ", value.type_name(), " into ", Message::descriptor()->name()));
  }
  Message m;
  // The decoder takes text, so the parsed value is written out again. For a list this lets each
  // element be decoded on its own.
  absl::Status st = utils::protojson::Decode(WriteJSON(value), utils::protojson::Profile::kOwn, &m);
  if (!st.ok()) return st;
  return std::optional<Message>(std::move(m));
}

absl::StatusOr<DataJson> DecodeJSON(const std::string& value) {
  // Numbers stay as written until the message decoder reads them.
  return utils::depthlimit::ParseJson<DataJson>(value);
}

// Handlers 1, 3, 6 and 7: configuration text, wrapped with the protocol name
// or alone.
class ConfigHandler : public JSONPathValueHandler {
 public:
  // Pass either exact or pattern and leave the other null; when a pattern is given, exact is
  // ignored by Match. Only the pointer to build_error is kept, so it must outlive the handler, as
  // a string literal does.
  ConfigHandler(const char* exact, const char* pattern, bool wrap, const char* build_error)
      : exact_(exact ? exact : ""),
        pattern_(pattern ? std::make_unique<RE2>(pattern) : nullptr),
        wrap_(wrap),
        build_error_(build_error) {}

  absl::StatusOr<std::string> Handle(const std::string& value, const std::string& protocol_name) const override {
    auto text = DecodeText(value);
    if (!text.ok()) return Failed("parse JSON to resources failed", text.status());
    auto data = BuildDeviceProtocolAndVisitors(*text);
    // The prefix differs by handler, so the error tells protocol data from visitor data although
    // both are built by the same function.
    if (!data.ok()) return Failed(build_error_, data.status());
    CustomizedValue config{std::move(*data)};
    // Without wrapping, the result is the bare configuration and protocol_name is not used.
    if (!wrap_) return WriteJSON(ToJSON(config));
    return WriteJSON(ToJSON(ProtocolConfig{protocol_name, std::move(config)}));
  }
  bool Match(std::string_view path) const override {
    // The whole path has to match. A partial match would let the pattern for one property also
    // claim "/spec/properties/12/visitors", which comes later in the list.
    return pattern_ ? RE2::FullMatch(re2::StringPiece(path.data(), path.size()), *pattern_) : path == exact_;
  }
  bool RequiredProtocolName() const override { return wrap_; }

 private:
  std::string exact_;
  std::unique_ptr<RE2> pattern_;
  bool wrap_;
  const char* build_error_;
};

// Handlers 2 and 5: a list of API properties, or one.
class PropertiesHandler : public JSONPathValueHandler {
 public:
  // A null pattern selects list mode, both for the path in Match and for the decoding in Handle.
  explicit PropertiesHandler(const char* pattern) : pattern_(pattern ? std::make_unique<RE2>(pattern) : nullptr) {}

  absl::StatusOr<std::string> Handle(const std::string& value, const std::string& protocol_name) const override {
    auto json = DecodeJSON(value);
    if (!json.ok()) return Failed("parse JSON to resources failed", json.status());
    if (pattern_ == nullptr) return HandleList(*json, protocol_name);
    auto property = DecodeMessage<DeviceProperty>(*json);
    if (!property.ok()) return Failed("parse JSON to resources failed", property.status());
    if (!property->has_value()) {
      return Missing("a device property");
    }
    auto built = BuildDeviceProperties(**property, protocol_name);
    if (!built.ok()) return Failed("build device properties failed", built.status());
    return WriteJSON(ToJSON(*built));
  }
  bool Match(std::string_view path) const override {
    return pattern_ ? RE2::FullMatch(re2::StringPiece(path.data(), path.size()), *pattern_)
                    : path == "/spec/properties";
  }
  bool RequiredProtocolName() const override { return true; }

 private:
  absl::StatusOr<std::string> HandleList(const DataJson& json, const std::string& protocol_name) const {
    // Null passes this check and leaves the list empty, so it is written as "[]".
    if (!json.is_null() && !json.is_array()) {
      return Failed("parse JSON to resources failed",
                    absl::InvalidArgumentError(absl::StrCat("cannot unmarshal ", json.type_name(), " into a list")));
    }
    std::vector<DeviceProperty> properties;
    if (json.is_array()) {
      // All elements are decoded before any is built, so a decoding error in a later element is
      // reported ahead of a build error in an earlier one.
      for (const auto& e : json) {
        auto p = DecodeMessage<DeviceProperty>(e);
        if (!p.ok()) return Failed("parse JSON to resources failed", p.status());
        // A null element becomes a default property instead of being skipped, which keeps the
        // others at their positions.
        properties.push_back(p->value_or(DeviceProperty()));
      }
    }
    // Starts as an array explicitly, because a default value would be written as "null" when there
    // are no properties.
    ObjectJson out = ObjectJson::array();
    for (const auto& p : properties) {
      auto built = BuildDeviceProperties(p, protocol_name);
      if (!built.ok()) return Failed("build device properties failed", built.status());
      out.push_back(ToJSON(*built));
    }
    return WriteJSON(out);
  }

  std::unique_ptr<RE2> pattern_;
};

// Handler 4: a whole spec, which names its own protocol.
class SpecHandler : public JSONPathValueHandler {
 public:
  // The protocol name argument is ignored: BuildDeviceSpec gets only the spec, which carries its
  // own protocolName.
  absl::StatusOr<std::string> Handle(const std::string& value, const std::string&) const override {
    auto json = DecodeJSON(value);
    if (!json.ok()) return Failed("parse JSON to resources failed", json.status());
    auto spec = DecodeMessage<DeviceSpec>(*json);
    if (!spec.ok()) return Failed("parse JSON to resources failed", spec.status());
    if (!spec->has_value()) {
      return Missing("a device spec");
    }
    auto built = BuildDeviceSpec(**spec);
    if (!built.ok()) return Failed("build device spec failed", built.status());
    return WriteJSON(ToJSON(*built));
  }
  bool Match(std::string_view path) const override { return path == "/spec"; }
  bool RequiredProtocolName() const override { return false; }
};

std::vector<std::unique_ptr<const JSONPathValueHandler>> MakeHandlers() {
  std::vector<std::unique_ptr<const JSONPathValueHandler>> list;
  list.push_back(std::make_unique<ConfigHandler>("/spec/protocol", nullptr, true, "build device protocol failed"));
  list.push_back(std::make_unique<PropertiesHandler>(nullptr));
  list.push_back(
      std::make_unique<ConfigHandler>("/spec/protocol/configData", nullptr, false, "build device protocol failed"));
  list.push_back(std::make_unique<SpecHandler>());
  // The index must be digits, so "/spec/properties/-", the append form of JSON Patch, finds no
  // handler.
  list.push_back(std::make_unique<PropertiesHandler>(R"(/spec/properties/[0-9]+)"));
  list.push_back(std::make_unique<ConfigHandler>(nullptr, R"(/spec/properties/[0-9]+/visitors)", true,
                                                 "build device visitors failed"));
  list.push_back(std::make_unique<ConfigHandler>(nullptr, R"(/spec/properties/[0-9]+/visitors/configData)", false,
                                                 "build device visitors failed"));
  return list;
}

}  // namespace

const std::vector<std::unique_ptr<const JSONPathValueHandler>>& Handlers() {
  // Built once on first use, which the language makes thread-safe, and kept until the program
  // ends. Pointers from FindHandler therefore stay valid for callers to hold.
  static const std::vector<std::unique_ptr<const JSONPathValueHandler>> handlers = MakeHandlers();
  return handlers;
}

const JSONPathValueHandler* FindHandler(std::string_view path) {
  for (const auto& h : Handlers()) {
    if (h->Match(path)) return h.get();
  }
  // Null means no conversion is defined for the path; check for it before calling Handle.
  return nullptr;
}

}  // namespace vorn::portune::biz::device
