/*
 * Probes or occupies a TCP port on the IPv4 loopback address. The probes open a socket, try one
 * call and close it again, giving 0 or the errno of what failed, while TakenPort keeps its
 * listening socket open until it is destroyed.
 */
#include "test/support/loopback_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace vorn::testsupport {

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port goes out in network byte order and must fit in 16 bits.
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

}  // namespace

bool ListensOnLoopback(int port) { return ConnectErrorOnLoopback(port) == 0; }

int ConnectErrorOnLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  const sockaddr_in addr = Loopback(port);
  // errno is saved before close, which could overwrite it.
  const int err = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

int BindErrorOnLoopback(int port, bool reuse_address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  const int one = 1;
  // The option has an effect only when set before bind.
  if (reuse_address) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  const sockaddr_in addr = Loopback(port);
  const int err = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

TakenPort::TakenPort(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  const sockaddr_in addr = Loopback(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return;
  }
  // Stored only once both bind and listen have succeeded, so the destructor closes nothing after a
  // failure.
  fd_ = fd;
}

TakenPort::~TakenPort() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace vorn::testsupport
