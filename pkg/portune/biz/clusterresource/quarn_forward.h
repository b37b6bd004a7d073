// The steps every cluster-resource service shares: one call of the
// container-management client under the caller's deadline, its answer or
// error as it came; and a request rebuilt as the client's own message (the
// caller's workspace left behind).
#pragma once

#include <string>
#include <type_traits>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/integration/quarn/answer_as_sent.h"
#include "pkg/integration/quarn/call.h"
#include "pkg/utils/protocopy/copy_by_name.h"

namespace vorn::portune::biz::clusterresource {

using domainobj::keys::CallContext;

// What becomes of an answer: it goes to the caller unchanged (the door may
// then take the product's bytes as they came), or the service reads or
// changes it first.
enum class Answer { kAsSent, kReadHere };

// Calls `method` of `client` with the caller's deadline and cancellation.
template <class Client, class Request, class Response>
absl::Status Forward(const CallContext& ctx, Client& client,
                     absl::Status (Client::*method)(utils::grpc::ClientCall*, const Request&, Response*),
                     const Request& request, Response& response, Answer answer = Answer::kReadHere) {
  integration::quarn::OutgoingCall call(ctx);
  if (answer == Answer::kReadHere) return (client.*method)(call.get(), request, &response);
  integration::quarn::AnswerAsSent as_sent(ctx, response, *call.get());
  if (absl::Status st = (client.*method)(call.get(), request, &response); !st.ok()) return st;
  return as_sent.Finish(*call.get(), response);
}

// The request as the client's message: the same message where the API
// version takes the client's own, else rebuilt field by field by name.
template <class Quarn, class Request>
absl::StatusOr<Quarn> Rebuild(const Request& request) {
  if constexpr (std::is_same_v<Quarn, Request>) {
    return request;
  } else {
    Quarn out;
    if (absl::Status st = utils::protocopy::CopyByName(request, out); !st.ok()) return st;
    return out;
  }
}

// The request rebuilt as the client's message, then one call of `method`;
// the answer and the error come back unchanged.
template <class Client, class Request, class Quarn, class Response>
absl::Status ForwardRebuilt(const CallContext& ctx, Client& client,
                            absl::Status (Client::*method)(utils::grpc::ClientCall*, const Quarn&, Response*),
                            const Request& request, Response& response, Answer answer = Answer::kReadHere) {
  auto q = Rebuild<Quarn>(request);
  if (!q.ok()) return q.status();
  return Forward(ctx, client, method, *q, response, answer);
}

// A delete by name: an empty name would address the whole collection.
inline absl::Status NeedName(const std::string& name, const char* kind) {
  if (name.empty()) return absl::InvalidArgumentError(std::string(kind) + " name invalid");
  return absl::OkStatus();
}

}  // namespace vorn::portune::biz::clusterresource
