#include "pkg/utils/logging/line_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace vorn::utils::logging {
namespace {

using namespace std::chrono_literals;

// Reads what the pipe holds until `text` has come (or five seconds pass).
std::string ReadUntil(int fd, const std::string& text) {
  std::string got;
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  char buf[65536];
  while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < give_up) {
    const ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n > 0) got.append(buf, static_cast<size_t>(n));
    if (n < 0) usleep(10000);
  }
  return got;
}

// A stream nobody reads: lines beyond the queue are dropped without waiting,
// and once the stream is read again the kept lines come whole and in order,
// followed by the count of those dropped.
TEST(LineWriter, AFullStreamDropsAndCountsLinesThenReportsTheCount) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ASSERT_GT(::fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
  ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  {
    LineWriter writer(16 * 1024);
    const std::string line = std::string(99, 'x') + "\n";
    int kept = 0;
    int dropped = 0;
    for (int i = 0; i < 2000; ++i) (writer.Write(fds[1], line) ? kept : dropped)++;
    EXPECT_GT(dropped, 0);
    const std::string count = "log output blocked: " + std::to_string(dropped) + " lines dropped\n";
    const std::string got = ReadUntil(fds[0], count);
    ASSERT_TRUE(got.ends_with(count)) << got.substr(got.size() > 300 ? got.size() - 300 : 0);
    const std::string lines = got.substr(0, got.rfind('\n', got.size() - 2) + 1);
    EXPECT_EQ(lines.size(), static_cast<size_t>(kept) * line.size());
    EXPECT_EQ(lines.find_first_not_of("x\n"), std::string::npos);

    // Caught up: later lines are kept again.
    EXPECT_TRUE(writer.Write(fds[1], "after\n"));
    EXPECT_TRUE(writer.Flush(5s));
    EXPECT_EQ(ReadUntil(fds[0], "after\n"), "after\n");
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace vorn::utils::logging
