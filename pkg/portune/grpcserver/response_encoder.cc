#include "pkg/portune/grpcserver/response_encoder.h"

#include "pkg/utils/protojson/codec.h"
#include "pkg/utils/protowire/items_wire.h"

namespace vorn::portune::grpcserver {

namespace {

absl::Status MarshalError(std::string_view cause) {
  return absl::InternalError("grpc: error while marshaling: " + std::string(cause));
}

}  // namespace

absl::Status EncodeResponse(const google::protobuf::Message& response, const domainobj::keys::WireBytes& wire,
                            std::string* out) {
  // Kept bytes were checked for required fields when they were kept.
  if (!wire.whole.empty()) {
    out->assign(wire.whole.data(), wire.whole.size());
    return absl::OkStatus();
  }
  // The encoder does not check required fields.
  if (std::string missing = utils::protojson::FirstMissingRequired(response); !missing.empty()) {
    return MarshalError("proto: required field " + missing + " not set");
  }
  if (wire.items_field == nullptr) {
    if (!response.SerializeToString(out)) return MarshalError("failed to serialize the response");
    return absl::OkStatus();
  }
  auto around = utils::protowire::SerializeAroundItems(response, wire.items_field);
  if (!around.ok()) return MarshalError(std::string(around.status().message()));
  // The items are copied once, into the answer.
  out->resize(around->SizeWith(wire.items));
  around->WriteWith(wire.items, reinterpret_cast<uint8_t*>(out->data()));
  return absl::OkStatus();
}

}  // namespace vorn::portune::grpcserver
