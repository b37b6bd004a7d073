#include "pkg/utils/httpserver/held_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "test/support/loopback_port.h"

namespace vorn::utils::httpserver {
namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

// A connected socket to 127.0.0.1:`port`, or -1 with `err` set.
int Connect(int port, int& err) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in addr = Loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    err = errno;
    ::close(fd);
    return -1;
  }
  err = 0;
  return fd;
}

// Until it listens, a held port is the process's alone, on every
// interface or on one: no other socket binds it, with SO_REUSEADDR or
// without, and a caller is refused rather than queued.
TEST(HeldPort, IsTheHoldersAloneAndRefusesCallersUntilItListens) {
  for (const char* host : {"", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    auto held = HeldPort::Bind(host, 0);
    ASSERT_TRUE(held.ok()) << held.status();
    const int port = held->Port();
    ASSERT_GT(port, 0);
    EXPECT_EQ(testsupport::BindErrorOnLoopback(port), EADDRINUSE);
    EXPECT_EQ(testsupport::BindErrorOnLoopback(port, /*reuse_address=*/true), EADDRINUSE);
    int err = 0;
    EXPECT_EQ(Connect(port, err), -1);
    EXPECT_EQ(err, ECONNREFUSED);
    // Another holder of the same port is refused too, with the address.
    auto second = HeldPort::Bind(host, port);
    EXPECT_EQ(second.status().message(),
              "listen tcp " + std::string(host) + ":" + std::to_string(port) + ": bind: address already in use");

    ASSERT_TRUE(held->Listen().ok());
    const int fd = Connect(port, err);
    EXPECT_GE(fd, 0) << err;
    if (fd >= 0) ::close(fd);
  }
}

// A restart binds its port while connections of the last run linger in
// TIME_WAIT on it.
TEST(HeldPort, BindsAPortThatAnEarlierRunsConnectionsLingerOn) {
  int port = 0;
  {
    auto held = HeldPort::Bind("127.0.0.1", 0);
    ASSERT_TRUE(held.ok()) << held.status();
    port = held->Port();
    ASSERT_TRUE(held->Listen().ok());
    const int listener = held->Release();
    int err = 0;
    const int client = Connect(port, err);
    ASSERT_GE(client, 0) << err;
    const int accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    // The server's side closes first: its end waits in TIME_WAIT.
    ::close(accepted);
    char byte;
    EXPECT_EQ(::read(client, &byte, 1), 0);
    ::close(client);
    ::close(listener);
  }
  EXPECT_EQ(testsupport::BindErrorOnLoopback(port), EADDRINUSE);  // what lingers
  auto again = HeldPort::Bind("127.0.0.1", port);
  EXPECT_TRUE(again.ok()) << again.status();
}

}  // namespace
}  // namespace vorn::utils::httpserver
