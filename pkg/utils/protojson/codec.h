#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "google/protobuf/message.h"
#include "pkg/utils/protojson/profile.h"

namespace vorn::utils::protojson {

// Writes `message` as compact JSON in the profile's form: keys in declaration
// order, map keys ascending. kRest and kOwn refuse a message with an unset
// required field ("proto: required field <full name> not set") before writing.
absl::StatusOr<std::string> Encode(const google::protobuf::Message& message, Profile profile);
// The same, appended to *out; on failure *out holds a partial text.
absl::Status EncodeTo(const google::protobuf::Message& message, Profile profile, std::string* out);

// The kRest text of `wire`, a message of `type` as a peer serialized it,
// exactly as EncodeTo writes the message those bytes parse to, without
// parsing them. An error (FailedPrecondition among others) wherever that
// text cannot be told from the bytes alone: a type with a required field or
// without a wire form, bytes that do not parse, or bytes the parser would
// have to merge; and for a known field in another wire type than its own,
// which the parser would set aside unread. The caller then parses them
// (strictly, for the last); *out may hold a partial text.
absl::Status EncodeRestFromPeerWire(const google::protobuf::Descriptor* type, std::string_view wire,
                                    std::string* out);
// Whether EncodeRestFromPeerWire writes `type` at all.
bool WritableFromPeerWire(const google::protobuf::Descriptor* type);

// The kRest form of `message` holding `items` in its repeated message field
// `list`, which is empty in `message`: each of `items` is the kRest text of
// one item, in order. A field of another kind, or one not empty, is
// InvalidArgument.
absl::StatusOr<std::string> EncodeRestWithItems(const google::protobuf::Message& message,
                                                const google::protobuf::FieldDescriptor* list,
                                                const std::vector<std::string_view>& items);

// The same text without its items: what comes before the first and after
// the last, for a writer that sends the items' texts as they are, joined by
// ",". The same errors.
struct TextAroundItems {
  std::string text;
  size_t gap = 0;  // where the items go
  std::string_view Before() const { return std::string_view(text).substr(0, gap); }
  std::string_view After() const { return std::string_view(text).substr(gap); }
  // The whole text in pieces: before, `items` joined by ",", after.
  std::vector<std::string_view> Pieces(const std::vector<std::string_view>& items) const;
};
absl::StatusOr<TextAroundItems> EncodeRestAroundItems(const google::protobuf::Message& message,
                                                      const google::protobuf::FieldDescriptor* list);

// Reads JSON into `message`, on top of what it holds (kOwn: a present key
// replaces its field whole; keys left out keep their values).
//   kRest: the first JSON value must be an object; text after it is not read.
//   kOwn: the first JSON value; null leaves the message unchanged.
//   kKube: the whole text is one value; null leaves the message unchanged; a
//     value of the wrong kind is reported after the rest has been read.
// Errors name the field ("field \"items[2].name\": ...") and the offset; the
// errors of a type hook are returned unchanged. On failure the message may
// hold the fields read before it.
absl::Status Decode(std::string_view json, Profile profile, google::protobuf::Message* message);

// A REST request body: an empty or all-blank body leaves the message as it
// is; otherwise Decode with kRest.
absl::Status DecodeRestBody(std::string_view body, google::protobuf::Message* message);

// The full name of the first unset required field (this message's own
// fields in declaration order, then its nested messages), or "".
std::string FirstMissingRequired(const google::protobuf::Message& message);

}  // namespace vorn::utils::protojson
