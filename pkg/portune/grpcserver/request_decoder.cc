#include "pkg/portune/grpcserver/request_decoder.h"

#include "pkg/utils/grpc/peer_message.h"

namespace vorn::portune::grpcserver {

// Read as strictly, and with the same texts, as a peer's answers are.
absl::Status DecodeRequest(std::string_view flat, google::protobuf::Message* request) {
  return utils::grpc::ParsePeerMessage(flat, request);
}

}  // namespace vorn::portune::grpcserver
