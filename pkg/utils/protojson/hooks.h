#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "google/protobuf/message.h"
#include "nlohmann/json_fwd.hpp"
#include "pkg/utils/protojson/profile.h"
#include "pkg/utils/protojson/reader.h"

namespace vorn::utils::protojson {

// One complete JSON value as it stands in the input.
struct RawValue {
  JsonKind kind;
  std::string_view text;
};

// A message type whose JSON form, in some profile, is its own. The codec
// hands it the whole value; its errors are returned unchanged.
class TypeHook {
 public:
  virtual ~TypeHook() = default;
  virtual absl::Status Write(const google::protobuf::Message& message, std::string* out) const = 0;
  // In kOwn a JSON null reaches the hook too; in kRest and kKube never.
  virtual absl::Status Read(const RawValue& value, google::protobuf::Message* message) const = 0;
  // Whether the hook reads a value of this kind; other kinds are read as
  // the message's ordinary form.
  virtual bool Reads(JsonKind kind) const { return true; }
  // Whether the hook writes the message; if not, the ordinary form is written.
  virtual bool Writes() const { return true; }
};

// Registers a hook for the message type of that full name. Do it at start-up,
// before the codec first meets the type. Built in:
//   kOwn, kKube: vorn.io.api.common.v1alpha1.Timestamp and the workload
//     model's Timestamp (vorn.io.api.core.v1alpha1, ...v1alpha2.deployment):
//     UnixTimestampHook;
//   kKube: the workload model's ResourceRequirements: LenientStringMapsHook;
//     its Time: SecondsNanosHook;
//   kOwn: vorn.io.api.common.v1alpha1.Time (managed-field times):
//     SecondsNanosHook.
void RegisterTypeHook(Profile profile, std::string full_name, std::shared_ptr<const TypeHook> hook);
const TypeHook* FindTypeHook(Profile profile, std::string_view full_name);

// Enumerations written by name in kKube (the name, or "" for a number without
// one) and read from an exact name or a 32-bit number. Built in: the enums of
// the edge-application and batch-node models that carry such methods.
void RegisterNamedEnum(std::string full_name);
bool IsNamedEnum(std::string_view full_name);

// A message whose int64 field "timestamp" holds Unix seconds, as an RFC 3339
// text in UTC. Reading: a value that is not a JSON string fails with
// "failed to parse src data: ..."; a text that is no date-time with
// "failed to parse time <text>: ..."; fractions are dropped.
std::shared_ptr<const TypeHook> UnixTimestampHook();

// A message whose fields are all maps of text to text (ResourceRequirements):
// an object whose keys name the maps without regard to case, with values of
// any JSON kind turned into text by ConvertToString. Every map is replaced.
std::shared_ptr<const TypeHook> LenientStringMapsHook();

// A message with int64 "seconds" and int32 "nanos": written and read as an
// object of those keys, and read as well from an RFC 3339 text, which is how
// Kubernetes writes the times of managed fields and container states.
std::shared_ptr<const TypeHook> SecondsNanosHook();

// The text of a JSON value for a resource amount: a string unchanged, a number
// as the shortest decimal text of its double value without exponent, true and
// false, null as "<nil>", lists and objects in a bracketed form.
std::string ConvertToString(const nlohmann::json& value);

}  // namespace vorn::utils::protojson
