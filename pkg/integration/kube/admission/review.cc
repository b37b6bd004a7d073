/*
 * Turns an AdmissionReview body into typed values and an AdmissionResponse back into JSON.
 * Decoding parses the body into a tree, checks version and kind, then moves the request's parts
 * out of it. The uid can also be had on a second path that scans the body without a tree and so
 * does not depend on decoding. The two paths share no state, and the response's uid is left for
 * the caller to fill in before encoding.
 */
#include "pkg/integration/kube/admission/review.h"

#include "absl/strings/str_cat.h"
#include "pkg/utils/depthlimit/json_depth.h"

namespace vorn::integration::kube::admission {

using kubeclient::DumpJson;
using kubeclient::Json;
using kubeclient::ParseJson;
namespace {

// A value of another type counts as missing: "uid":7 gives "", and a numeric kind ends in the
// "Object 'Kind' is missing" error.
std::string Text(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Follows the parse without building the tree, keeping the string that
// stands at request.uid of the top object.
class UidReader final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return Value(); }
  bool boolean(bool) override { return Value(); }
  bool number_integer(number_integer_t) override { return Value(); }
  bool number_unsigned(number_unsigned_t) override { return Value(); }
  bool number_float(number_float_t, const string_t&) override { return Value(); }
  bool string(string_t& s) override {
    // In {"request":{"object":{"uid":"a"},"uid":"b"}} the string "a" arrives at depth 3 and is
    // passed over, while "b" arrives at depth 2 and is kept.
    if (depth_ == 2 && in_request_ && key_ == "uid") uid_ = s;
    return Value();
  }
  bool binary(binary_t&) override { return Value(); }
  bool start_object(std::size_t) override { return Open(); }
  bool start_array(std::size_t) override { return Open(); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }
  bool key(string_t& k) override {
    key_ = k;
    if (depth_ == 1) top_key_ = k;
    return true;
  }
  // Returning false stops the parse; uid_ keeps what was stored so far.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  std::string uid_;

 private:
  bool Value() {
    key_.clear();
    return true;
  }
  bool Open() {
    ++depth_;
    // Entering depth 2 is the one moment when top_key_ names the container being opened. Clearing
    // key_ keeps strings in an array from matching a key read before it.
    if (depth_ == 2) in_request_ = top_key_ == "request";
    key_.clear();
    return true;
  }
  bool Close() {
    // Tested before the decrement, so closing an object nested inside the request leaves the flag
    // set.
    if (depth_ == 2) in_request_ = false;
    --depth_;
    return true;
  }

  int depth_ = 0;
  bool in_request_ = false;
  std::string top_key_;
  std::string key_;
};

}  // namespace

std::string ReadableRequestUid(std::string_view body) {
  // A body the depth check reports gives an empty uid, even if one stood ahead of the deep part.
  if (utils::depthlimit::FindTooDeepJson(body)) return "";
  UidReader reader;
  try {
    (void)Json::sax_parse(body.begin(), body.end(), &reader);
  } catch (const std::exception&) {
    // What was read before the fault is kept.
  }
  return reader.uid_;
}

absl::StatusOr<AdmissionReview> DecodeAdmissionReview(std::string_view body) {
  auto parsed = ParseJson(body);
  if (!parsed.ok()) return parsed.status();
  Json& j = *parsed;
  if (!j.is_object()) return absl::InvalidArgumentError("couldn't get version/kind; json parse error: not an object");
  std::string api_version = Text(j, "apiVersion");
  std::string kind = Text(j, "kind");
  if (kind.empty()) return absl::InvalidArgumentError("Object 'Kind' is missing in the request body");
  if (api_version != kAdmissionAPIVersion || kind != kAdmissionReviewKind) {
    return absl::InvalidArgumentError(
        absl::StrCat("no kind \"", kind, "\" is registered for version \"", api_version, "\""));
  }
  AdmissionReview review;
  auto req = j.find("request");
  // A missing or null request is no error: the review comes back with request unset, which callers
  // must test before use.
  if (req == j.end() || req->is_null()) return review;
  if (!req->is_object()) return absl::InvalidArgumentError("json: cannot unmarshal request into AdmissionRequest");
  AdmissionRequest r;
  r.uid = Text(*req, "uid");
  r.operation = Text(*req, "operation");
  // Moved, not copied, since the tree is dropped on return. Without the key, r.object stays a null
  // Json.
  if (auto o = req->find("object"); o != req->end()) r.object = std::move(*o);
  if (auto o = req->find("oldObject"); o != req->end()) r.old_object = std::move(*o);
  review.request = std::move(r);
  return review;
}

// The code is stored on success too, and uid stays empty.
AdmissionResponse ToAdmissionResponse(int32_t code, const absl::Status& err) {
  AdmissionResponse r;
  r.code = code;
  r.allowed = err.ok();
  if (!err.ok()) r.message = std::string(err.message());
  return r;
}

std::string EncodeAdmissionReviewResponse(const AdmissionResponse& response) {
  Json status = Json::object();
  status["metadata"] = Json::object();
  if (!response.message.empty()) status["message"] = response.message;
  if (response.code != 0) status["code"] = response.code;
  Json j = Json::object();
  j["kind"] = kAdmissionReviewKind;
  j["apiVersion"] = kAdmissionAPIVersion;
  // Each inner pair starts with a string, so the JSON library builds an object here and not an
  // array of arrays.
  j["response"] = {{"uid", response.uid}, {"allowed", response.allowed}, {"status", status}};
  return DumpJson(j);
}

}  // namespace vorn::integration::kube::admission
