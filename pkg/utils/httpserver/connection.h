// One accepted connection: its socket (plain or TLS), the reads that feed a
// request to the codec under the header, body and idle deadlines, the
// hand-off of each request to its handler, the writes of its answer, and
// the close, after lingering when a refusal was sent.
#pragma once

#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "pkg/utils/httpserver/io_contexts.h"
#include "pkg/utils/httpserver/server_shared.h"

namespace vorn::utils::httpserver {

// Serves `socket` until either side ends it; over TLS when the server's
// options have a context. `load` counts it among its context's.
void StartConnection(std::shared_ptr<ServerShared> shared, std::shared_ptr<ContextLoad> load,
                     boost::asio::ip::tcp::socket socket);

}  // namespace vorn::utils::httpserver
