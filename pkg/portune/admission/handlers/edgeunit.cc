/*
 * Decides whether an EdgeUnit may be created or updated. Webhook filters the operation, has
 * DecodeEdgeUnit pull the few needed fields out of the raw object, and leaves the rest to
 * VerifyCluster, which requires that the referenced cluster exists and that no other unit refers
 * to it. Codes separate the outcomes: 400 for an object at fault, 500 for an unsupported operation
 * or a failed lookup, 200 for consent.
 */
#include "pkg/portune/admission/handlers/edgeunit.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "pkg/kubeclient/machinery/meta.h"

namespace vorn::portune::admission::handlers {

using kubeclient::Json;
using integration::kube::admission::AdmissionResponse;
using integration::kube::admission::AdmissionReview;
using integration::kube::admission::ToAdmissionResponse;

absl::StatusOr<ReviewedEdgeUnit> DecodeEdgeUnit(const Json& raw) {
  if (!raw.is_object()) return absl::InvalidArgumentError("Object 'Kind' is missing in the object");
  // A missing key and a value that is not a string both read as empty, so a numeric kind is
  // reported as a missing one.
  auto text = [](const Json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string api_version = text(raw, "apiVersion");
  std::string kind = text(raw, "kind");
  if (kind.empty()) return absl::InvalidArgumentError("Object 'Kind' is missing in the object");
  if (api_version != "core.vorn.io/v1beta1" || kind != "EdgeUnit") {
    return absl::InvalidArgumentError(
        absl::StrCat("no kind \"", kind, "\" is registered for version \"", api_version, "\""));
  }
  ReviewedEdgeUnit unit;
  // The reader's texts name the field; the library's own never reach the answer.
  auto within = [](const char* key, auto read) {
    try {
      read();
    } catch (kubeclient::WrongJsonType& e) {
      // Puts the outer key in front of the field's path: a wrong type in "annotations" is reported
      // as "metadata.annotations". The bare throw passes on this same, changed exception.
      e.Within(key);
      throw;
    }
  };
  try {
    if (auto m = raw.find("metadata"); m != raw.end() && m->is_object()) {
      unit.name = text(*m, "name");
      within("metadata", [&] { kubeclient::ReadField(*m, "annotations", unit.annotations); });
    }
    // A missing or null spec is accepted and leaves cluster_ref empty; a spec of another type,
    // such as a list, is an error.
    if (auto s = raw.find("spec"); s != raw.end() && !s->is_null()) {
      if (!s->is_object()) return absl::InvalidArgumentError("json: cannot unmarshal spec into EdgeUnitSpec");
      within("spec", [&] { kubeclient::ReadField(*s, "clusterRef", unit.cluster_ref); });
    }
  } catch (const kubeclient::WrongJsonType& e) {
    return absl::InvalidArgumentError(e.what());
  }
  return unit;
}

// The review must carry a request, as it is dereferenced at once.
AdmissionResponse Edgeunit::Webhook(const AdmissionReview& review) {
  const auto& request = *review.request;
  if (request.operation != "CREATE" && request.operation != "UPDATE") {
    return ToAdmissionResponse(
        500, absl::InvalidArgumentError(absl::StrCat("unsupported webhook operation ", request.operation)));
  }
  auto unit = DecodeEdgeUnit(request.object);
  if (!unit.ok()) {
    return ToAdmissionResponse(400, absl::InvalidArgumentError(absl::StrCat(
                                        "failed to decode request object raw to edgeunit: ",
                                        std::string(unit.status().message()))));
  }
  // Comes after decoding, which supplies the annotations, and before the cluster check, which
  // would refuse a unit whose cluster is gone. A CREATE with the annotation is still checked.
  if (request.operation == "UPDATE" && unit->annotations.count(std::string(kForceDeleteAnnotation))) {
    return ToAdmissionResponse(200, absl::OkStatus());
  }
  auto [code, err] = VerifyCluster(*unit);
  return ToAdmissionResponse(code, err);
}

// Asks for the cluster first, so an unknown cluster is reported as such and the units are not
// searched for it.
std::pair<int32_t, absl::Status> Edgeunit::VerifyCluster(const ReviewedEdgeUnit& unit) {
  const std::string& cluster = unit.cluster_ref;
  if (auto st = clusters_->GetCluster(cluster); !st.ok()) {
    // Only NotFound blames the object; another failure, such as an unreachable service, says
    // nothing about the cluster and becomes a 500.
    if (st.code() == absl::StatusCode::kNotFound) {
      return {400, absl::InvalidArgumentError(absl::StrFormat("not found cluster %s: %s", cluster,
                                                              std::string(st.message())))};
    }
    return {500, absl::InternalError(absl::StrFormat("failed to get cluster %s: %s", cluster,
                                                     std::string(st.message())))};
  }
  auto owner = units_->GetByCluster(cluster);
  if (!owner.ok()) {
    return {500, absl::InternalError(absl::StrFormat("failed to get edgeunit by cluster %s: %s", cluster,
                                                     std::string(owner.status().message())))};
  }
  // A unit may keep its own cluster: if "unit-b" owns "beta", an update of "unit-b" passes while
  // "unit-a" asking for "beta" gets a 400.
  if (owner->has_value() && **owner != unit.name) {
    return {400, absl::InvalidArgumentError(
                     absl::StrFormat("the cluster %s is already referenced by other edgeunit", cluster))};
  }
  return {200, absl::OkStatus()};
}

}  // namespace vorn::portune::admission::handlers
