/*
 * Listens on a loopback port the kernel picks and never accepts from it, so a caller can connect
 * and send but gets no answer.
 */
#include "test/support/silent_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorn::testsupport {

SilentPeer::SilentPeer() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  // The kernel completes the handshakes of the backlog; nobody reads.
  if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd_, 64) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  port_ = ntohs(addr.sin_port);
}

bool SilentPeer::WaitForCaller() const {
  // A listening socket polls readable once a finished connection is queued; as nothing takes it
  // off the queue, later calls return true at once.
  pollfd waiting{.fd = fd_, .events = POLLIN, .revents = 0};
  return fd_ >= 0 && poll(&waiting, 1, 10000) == 1;
}

SilentPeer::~SilentPeer() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace vorn::testsupport
