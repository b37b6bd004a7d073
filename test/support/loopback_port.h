// Whether a port of this machine's loopback takes connections: what a test
// reads before it calls a server that may not listen yet.
#pragma once

namespace vorn::testsupport {

// Whether anything accepts a connection on 127.0.0.1:`port`.
bool ListensOnLoopback(int port);

}  // namespace vorn::testsupport
