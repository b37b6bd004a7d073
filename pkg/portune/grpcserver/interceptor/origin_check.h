// The outermost layer: decides what a call's metadata may say about the
// caller before anything reads it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "pkg/portune/grpcserver/interceptor/unary.h"

namespace vorn::portune::grpcserver::interceptor {

// Calls from the network, loopback included, lose every identity and audit
// key they carry; the server sets "x-real-ip" to the peer address, "audit"
// to the product word and "audit-user-agent" to the client's user agent,
// and the authorization step that follows derives the identity. In-process
// calls come from the gateway, which wrote these keys itself, and pass
// unchanged.
UnaryServerInterceptor OriginCheck();

// The address part of a transport peer text: "ipv4:10.0.0.5:40112" gives
// "10.0.0.5", "ipv6:[::1]:40112" gives "::1"; anything else is kept whole.
std::string PeerIP(std::string_view peer);

}  // namespace vorn::portune::grpcserver::interceptor
