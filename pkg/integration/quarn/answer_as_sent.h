// An answer that reaches the caller as the container-management product sent
// it. Where the caller's door takes its answer in its own form (REST text,
// wire bytes), the product's bytes go to it as they came, written in that
// form, instead of being parsed into the response message only to be
// serialized again. Bytes that form cannot be told from alone are parsed
// as any answer is.
#pragma once

#include "absl/status/status.h"
#include "google/protobuf/message.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/utils/grpc/client_call.h"

namespace vorn::integration::quarn {

class AnswerAsSent {
 public:
  // Asks `call` to keep its answer's bytes when the door of `ctx` takes
  // `response` (the very message it sends) in its own form.
  AnswerAsSent(const domainobj::keys::CallContext& ctx, const google::protobuf::Message& response,
               utils::grpc::ClientCall& call);

  // After the call succeeded: its kept bytes handed to the door, else parsed
  // into `response`. Fails as the transport does on bytes that do not
  // decode, a known field in another wire type among them.
  absl::Status Finish(utils::grpc::ClientCall& call, google::protobuf::Message& response);

 private:
  domainobj::keys::KeptAnswer* door_ = nullptr;
  bool rest_ = false;
};

}  // namespace vorn::integration::quarn
