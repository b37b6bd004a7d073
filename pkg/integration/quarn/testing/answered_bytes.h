// For stand-ins of the container-management product's clients: an answer
// given as its bytes, handed back as the transport hands it, as it came
// when the call keeps its bytes, else parsed as strictly as the transport
// parses.
#pragma once

#include <string>

#include "absl/status/status.h"
#include "google/protobuf/message.h"
#include "pkg/utils/grpc/client_call.h"
#include "pkg/utils/grpc/peer_message.h"

namespace vorn::integration::quarn::testing {

inline absl::Status AnswerBytes(utils::grpc::ClientCall* call, const std::string& bytes,
                                google::protobuf::Message* response) {
  if (call->keeps_answer_bytes()) {
    call->set_answer_bytes(bytes);
    return absl::OkStatus();
  }
  if (absl::Status st = utils::grpc::ParsePeerMessage(bytes, response); !st.ok()) {
    return utils::grpc::UnmarshalFailure(st.message());
  }
  return absl::OkStatus();
}

}  // namespace vorn::integration::quarn::testing
