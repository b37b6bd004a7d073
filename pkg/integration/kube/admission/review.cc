#include "pkg/integration/kube/admission/review.h"

#include "absl/strings/str_cat.h"

namespace vorn::integration::kube::admission {

using kubeclient::DumpJson;
using kubeclient::Json;
using kubeclient::ParseJson;
namespace {

std::string Text(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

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
  if (req == j.end() || req->is_null()) return review;
  if (!req->is_object()) return absl::InvalidArgumentError("json: cannot unmarshal request into AdmissionRequest");
  AdmissionRequest r;
  r.uid = Text(*req, "uid");
  r.operation = Text(*req, "operation");
  if (auto o = req->find("object"); o != req->end()) r.object = std::move(*o);
  if (auto o = req->find("oldObject"); o != req->end()) r.old_object = std::move(*o);
  review.request = std::move(r);
  return review;
}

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
  j["response"] = {{"uid", response.uid}, {"allowed", response.allowed}, {"status", status}};
  return DumpJson(j);
}

}  // namespace vorn::integration::kube::admission
