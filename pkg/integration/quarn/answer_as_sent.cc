/*
 * Passes a peer's answer to the caller's door without a round trip through the response message.
 * The constructor must run before the call is sent, as it decides whether the raw bytes are kept;
 * Finish runs after success and either fills the door or parses the bytes into the response.
 */
#include "pkg/integration/quarn/answer_as_sent.h"

#include <memory>
#include <string>
#include <utility>

#include "pkg/utils/grpc/peer_message.h"
#include "pkg/utils/protojson/codec.h"

namespace vorn::integration::quarn {

AnswerAsSent::AnswerAsSent(const domainobj::keys::CallContext& ctx, const google::protobuf::Message& response,
                           utils::grpc::ClientCall& call) {
  // Compared by address: a handler that fetches some other message on the way to its answer must
  // get it parsed, not sent to the caller.
  if (ctx.answer != nullptr && ctx.answer->response == &response) {
    door_ = ctx.answer;
    rest_ = door_->form == domainobj::keys::AnswerForm::kRestText;
  }
  if (door_ != nullptr && utils::protojson::WritableFromPeerWire(response.GetDescriptor())) call.KeepAnswerBytes();
}

absl::Status AnswerAsSent::Finish(utils::grpc::ClientCall& call, google::protobuf::Message& response) {
  if (!call.answer_bytes().has_value()) return absl::OkStatus();
  auto bytes = std::make_shared<std::string>(std::move(*call.answer_bytes()));
  // A moved-from optional still holds a value, so it is reset to mark the bytes as taken.
  call.answer_bytes().reset();
  if (rest_) {
    auto text = std::make_shared<std::string>();
    if (utils::protojson::EncodeRestFromPeerWire(response.GetDescriptor(), *bytes, text.get()).ok()) {
      // Read *text before the move below empties the pointer.
      door_->whole = *text;
      door_->keep = std::move(text);
      return absl::OkStatus();
    }
  } else if (!bytes->empty()) {
    // Sent only once read whole, so the caller gets nothing a parse here
    // would have refused.
    std::string text;
    // The text is thrown away here; only the success of the encoding counts. Empty or refused
    // bytes go on to the parse below.
    if (utils::protojson::EncodeRestFromPeerWire(response.GetDescriptor(), *bytes, &text).ok()) {
      door_->whole = *bytes;
      door_->keep = std::move(bytes);
      return absl::OkStatus();
    }
  }
  // As strictly as the transport parses.
  if (absl::Status parsed = utils::grpc::ParsePeerMessage(*bytes, &response); !parsed.ok()) {
    return utils::grpc::UnmarshalFailure(parsed.message());
  }
  return absl::OkStatus();
}

}  // namespace vorn::integration::quarn
