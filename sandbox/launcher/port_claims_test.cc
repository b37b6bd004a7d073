/*
 * Exercises PortClaims with real lock files, sockets and a forked process. The fixture gives every
 * test a claims directory named after the process id, so launchers running elsewhere on the
 * machine cannot hold its ports. Two PortClaims objects in one process compete just as two
 * launchers do, because an flock belongs to the open file description and Claim opens the file
 * anew each time.
 */
#include "sandbox/launcher/port_claims.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>

namespace vorn::sandbox::launcher {
namespace {

namespace fs = std::filesystem;

class PortClaimsTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vorn-port-claims-test-" + std::to_string(getpid()));
    // Clears what an earlier process with the same id may have left.
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(PortClaimsTest,
       TwoLaunchersNeverHoldOnePortAndAPortIsFreeAgainOnceItsHolderIsGone) {
  auto first = std::make_unique<PortClaims>(dir_.string());
  PortClaims second(dir_.string());
  std::set<int> held;
  for (int i = 0; i < 20; ++i) {
    auto port = first->ClaimFree();
    ASSERT_TRUE(port.ok()) << port.status();
    held.insert(*port);
  }
  for (int i = 0; i < 20; ++i) {
    auto port = second.ClaimFree();
    ASSERT_TRUE(port.ok()) << port.status();
    EXPECT_FALSE(held.count(*port)) << *port;
  }
  const int port = *held.begin();
  EXPECT_FALSE(second.Claim(port));
  // Closing the descriptors drops the locks while the files stay, so the second object now locks
  // the very file it was refused.
  first.reset();
  EXPECT_TRUE(second.Claim(port));
}

TEST_F(PortClaimsTest, AKilledHolderLeavesNoClaimBehind) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    PortClaims claims(dir_.string());
    auto port = claims.ClaimFree();
    // Zero tells the parent that the claim failed, as a claimed port is above zero.
    int value = port.ok() ? *port : 0;
    (void)!write(ready[1], &value, sizeof value);
    // Keeps the claim held until the kill, which ends the child without running a destructor.
    pause();
    _exit(0);
  }
  int port = 0;
  // Blocks until the child has written, so the claim below is tried only once the child holds the
  // port.
  ASSERT_EQ(read(ready[0], &port, sizeof port),
            static_cast<ssize_t>(sizeof port));
  ASSERT_GT(port, 0);
  PortClaims mine(dir_.string());
  EXPECT_FALSE(mine.Claim(port));
  kill(child, SIGKILL);
  // Waits for the child to be gone, and its descriptors with it, before the port is claimed again.
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(mine.Claim(port));
  close(ready[0]);
  close(ready[1]);
}

TEST_F(PortClaimsTest, APortSomethingListensOnIsNotClaimed) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  // The address was bound with port 0, so the kernel chose the port and it has to be read back.
  getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
  PortClaims claims(dir_.string());
  EXPECT_FALSE(claims.Claim(ntohs(addr.sin_port)));
  close(fd);
}

} // namespace
} // namespace vorn::sandbox::launcher
