// The caller's resets, counted by what they cost the server (EarlyResets):
// past the bound the connection ends with ENHANCE_YOUR_CALM, and what the
// caller sends after is not read.
#include "pkg/utils/grpc/http2_server_connection.h"

namespace vorn::utils::grpc {

void Http2ServerSession::PeerReset(ServerStream& s) {
  if (s.answered || s.reset_held) return;
  s.reset_held = s.dispatched;
  if (!early_resets_.Reset(s.dispatched)) return;
  nghttp2_session_terminate_session(session_, NGHTTP2_ENHANCE_YOUR_CALM);
  end_after_write_ = true;
}

void Http2ServerSession::CallLetGo(ServerStream& s) {
  if (!s.reset_held) return;
  s.reset_held = false;
  early_resets_.CallReleased();
}

}  // namespace vorn::utils::grpc
