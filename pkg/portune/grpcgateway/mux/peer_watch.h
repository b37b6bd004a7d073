// Cancels REST calls whose client went away: one thread looks at the
// connections of the calls in flight a few times a second and stops the
// call's token once the peer has closed its side.
#pragma once

#include <stop_token>

#include "pkg/utils/httpserver/server.h"

namespace vorn::portune::grpcgateway::mux {

class PeerWatch {
 public:
  // While it lives, `source` is stopped once `writer`'s peer closes. The
  // writer is only looked at between these two points, while the handler
  // that owns it waits for its call and does not touch it.
  PeerWatch(const utils::httpserver::ResponseWriter& writer, std::stop_source source);
  ~PeerWatch();
  PeerWatch(const PeerWatch&) = delete;
  PeerWatch& operator=(const PeerWatch&) = delete;

 private:
  const utils::httpserver::ResponseWriter& writer_;
  std::stop_source source_;
};

}  // namespace vorn::portune::grpcgateway::mux
