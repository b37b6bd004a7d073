// Whether a port of this machine's loopback takes connections: what a test
// reads before it calls a server that may not listen yet.
#pragma once

namespace vorn::testsupport {

// Whether anything accepts a connection on 127.0.0.1:`port`.
bool ListensOnLoopback(int port);

// The error of a connection to 127.0.0.1:`port` (ECONNREFUSED where nothing
// listens); 0 when one was accepted.
int ConnectErrorOnLoopback(int port);

// The error of binding 127.0.0.1:`port` as another program would, without
// SO_REUSEADDR unless `reuse_address` (EADDRINUSE while a socket holds it); 0
// when the bind took the port, which is let go at once.
int BindErrorOnLoopback(int port, bool reuse_address = false);

// A socket of the test bound to 127.0.0.1:`port` and listening on it, as
// another program's server; closed when this goes.
class TakenPort {
 public:
  explicit TakenPort(int port);
  ~TakenPort();
  TakenPort(const TakenPort&) = delete;
  TakenPort& operator=(const TakenPort&) = delete;
  // Whether the port was taken.
  bool Taken() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace vorn::testsupport
