// A TCP listener on 127.0.0.1 that takes connections and never answers, as
// a peer does whose process was stopped: calls to it wait until their
// caller gives up.
#pragma once

#include <string>

namespace vorn::testsupport {

class SilentPeer {
 public:
  SilentPeer();
  ~SilentPeer();
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;

  bool ok() const { return fd_ >= 0; }
  int port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Waits until a caller's connection is in, up to ten seconds.
  bool WaitForCaller() const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace vorn::testsupport
