#include "pkg/portune/grpcserver/response_encoder.h"

#include <string>

#include "grpc/slice.h"
#include "grpcpp/impl/codegen/proto_utils.h"
#include "grpcpp/support/slice.h"
#include "pkg/utils/protojson/codec.h"
#include "pkg/utils/protowire/items_wire.h"

namespace vorn::portune::grpcserver {

namespace {

grpc::Status MarshalError(std::string_view cause) {
  return grpc::Status(grpc::StatusCode::INTERNAL, "grpc: error while marshaling: " + std::string(cause));
}

}  // namespace

grpc::Status EncodeResponse(const google::protobuf::Message& response, const domainobj::keys::WireBytes& wire,
                            grpc::ByteBuffer* out) {
  // Kept bytes were checked for required fields when they were kept.
  if (!wire.whole.empty()) {
    grpc::Slice slice(wire.whole.data(), wire.whole.size());
    *out = grpc::ByteBuffer(&slice, 1);
    return grpc::Status::OK;
  }
  // The encoder does not check required fields.
  if (std::string missing = utils::protojson::FirstMissingRequired(response); !missing.empty()) {
    return MarshalError("proto: required field " + missing + " not set");
  }
  if (wire.items_field == nullptr) {
    bool own = false;
    return grpc::SerializationTraits<google::protobuf::Message>::Serialize(response, out, &own);
  }
  auto around = utils::protowire::SerializeAroundItems(response, wire.items_field);
  if (!around.ok()) return MarshalError(std::string(around.status().message()));
  // One slice of the answer's size: the items are copied once, into it.
  grpc_slice slice = grpc_slice_malloc(around->SizeWith(wire.items));
  around->WriteWith(wire.items, GRPC_SLICE_START_PTR(slice));
  grpc::Slice owned(slice, grpc::Slice::STEAL_REF);
  *out = grpc::ByteBuffer(&owned, 1);
  return grpc::Status::OK;
}

}  // namespace vorn::portune::grpcserver
