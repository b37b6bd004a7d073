#include "pkg/utils/logging/line_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace vorn::utils::logging {
namespace {

using namespace std::chrono_literals;

// Reads what the pipe holds until `done` says it is whole (or five seconds
// pass).
template <typename Done>
std::string ReadUntilDone(int fd, Done done) {
  std::string got;
  // Room for a slow machine: only a stream that never gets there waits this long.
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  char buf[65536];
  while (!done(got) && std::chrono::steady_clock::now() < give_up) {
    const ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n > 0) got.append(buf, static_cast<size_t>(n));
    if (n < 0) usleep(10000);
  }
  return got;
}

std::string ReadUntil(int fd, const std::string& text) {
  return ReadUntilDone(fd, [&](const std::string& got) { return got.find(text) != std::string::npos; });
}

// The lines dropped by the count lines of `got`, and `got` without them.
std::pair<int, std::string> SplitCounts(const std::string& got) {
  static const std::string kCount = "log output blocked: ";
  int dropped = 0;
  std::string rest;
  size_t from = 0;
  while (from < got.size()) {
    size_t end = got.find('\n', from);
    end = end == std::string::npos ? got.size() : end + 1;
    const std::string_view line(got.data() + from, end - from);
    if (const size_t at = line.find(kCount); at != std::string_view::npos) {
      dropped += std::atoi(std::string(line.substr(at + kCount.size())).c_str());
    } else {
      rest.append(line);
    }
    from = end;
  }
  return {dropped, rest};
}

// A stream nobody reads: lines beyond the queue are dropped without waiting,
// and once the stream is read again the kept lines come whole and in order,
// each count of those dropped following the lines kept before them (the
// writer may catch up more than once while the loop writes).
TEST(LineWriter, AFullStreamDropsAndCountsLinesThenReportsTheCount) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ASSERT_GT(::fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
  ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  {
    LineWriter writer({fds[1]}, 16 * 1024);
    const std::string line = std::string(99, 'x') + "\n";
    int kept = 0;
    int dropped = 0;
    for (int i = 0; i < 2000; ++i) (writer.Write(fds[1], line) ? kept : dropped)++;
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(writer.Dropped(fds[1]), static_cast<uint64_t>(dropped));
    const size_t kept_bytes = static_cast<size_t>(kept) * line.size();
    const std::string got = ReadUntilDone(fds[0], [&](const std::string& got) {
      const auto [counted, lines] = SplitCounts(got);
      return counted >= dropped && lines.size() >= kept_bytes;
    });
    const auto [counted, lines] = SplitCounts(got);
    EXPECT_EQ(counted, dropped) << got.substr(got.size() > 300 ? got.size() - 300 : 0);
    EXPECT_EQ(lines.size(), kept_bytes);
    EXPECT_EQ(lines.find_first_not_of("x\n"), std::string::npos);

    // Caught up: later lines are kept again.
    EXPECT_TRUE(writer.Write(fds[1], "after\n"));
    EXPECT_TRUE(writer.Flush(5s));
    EXPECT_EQ(ReadUntil(fds[0], "after\n"), "after\n");
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

// Lines for two streams, in runs of either length: each stream gets its
// own lines whole and in order, and a flush returns once all are written.
TEST(LineWriter, InterleavedStreamsGetTheirLinesInOrderAndFlushSeesThemAll) {
  int a[2], b[2];
  ASSERT_EQ(::pipe2(a, O_NONBLOCK), 0);
  ASSERT_EQ(::pipe2(b, O_NONBLOCK), 0);
  LineWriter writer({a[1], b[1]}, 1u << 20);
  std::string want_a, want_b;
  bool to_a = false;
  int left = 0, runs = 0;
  for (int i = 0; i < 2000; ++i) {
    // Runs of 1 to 5 lines for a stream, then the other's turn.
    if (left == 0) {
      to_a = !to_a;
      left = 1 + runs++ % 5;
    }
    --left;
    const std::string line = (to_a ? "a" : "b") + std::to_string(i) + "\n";
    ASSERT_TRUE(writer.Write(to_a ? a[1] : b[1], line));
    (to_a ? want_a : want_b) += line;
  }
  EXPECT_TRUE(writer.Flush(5s));
  auto whole = [](const std::string& want) { return [&want](const std::string& got) { return got.size() >= want.size(); }; };
  EXPECT_EQ(ReadUntilDone(a[0], whole(want_a)), want_a);
  EXPECT_EQ(ReadUntilDone(b[0], whole(want_b)), want_b);
  for (int fd : {a[0], a[1], b[0], b[1]}) ::close(fd);
}

// One stream's reader stalls (a full pipe nobody reads) while the other is a
// file: every line for the file arrives, none is dropped, and a flush writes
// the file's lines first though the pipe never drains; the pipe's own
// overflow is dropped and counted apart.
TEST(LineWriter, AStalledStreamHoldsBackNoLineOfAnother) {
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ASSERT_GT(::fcntl(out[1], F_SETPIPE_SZ, 4096), 0);
  char path[] = "/tmp/line-writer-XXXXXX";
  const int err = ::mkstemp(path);
  ASSERT_GE(err, 0);
  ::unlink(path);
  const int err_reader = ::open(("/proc/self/fd/" + std::to_string(err)).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(err_reader, 0);
  {
    // Room for every error line, not for the access lines.
    LineWriter writer({err, out[1]}, 64 * 1024);
    const std::string access = std::string(99, 'a') + "\n";
    std::string want;
    for (int i = 0; i < 2000; ++i) {
      (void)writer.Write(out[1], access);
      const std::string line = "error " + std::to_string(i) + "\n";
      EXPECT_TRUE(writer.Write(err, line)) << i;
      want += line;
    }
    EXPECT_GT(writer.Dropped(out[1]), 0u);
    EXPECT_EQ(writer.Dropped(err), 0u);
    // The last lines, as a stop writes them, with the pipe still full.
    ASSERT_TRUE(writer.Write(err, "stopping\n"));
    want += "stopping\n";
    EXPECT_FALSE(writer.Flush(200ms));
    char buf[65536];
    std::string got;
    for (ssize_t n; (n = ::pread(err_reader, buf, sizeof(buf), static_cast<off_t>(got.size()))) > 0;) {
      got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, want);
    // Read again, the pipe gets its kept lines and the count of the others;
    // it is read until the writer has flushed all of them, however long a
    // busy machine takes, so that the writer's thread can leave.
    ASSERT_EQ(::fcntl(out[0], F_SETFL, O_NONBLOCK), 0);
    const uint64_t dropped = writer.Dropped(out[1]);
    std::string piped;
    std::atomic<bool> flushed{false};
    std::thread reader([&] {
      char chunk[65536];
      for (bool last = false; !last;) {
        last = flushed.load();
        for (ssize_t n; (n = ::read(out[0], chunk, sizeof(chunk))) > 0;) piped.append(chunk, static_cast<size_t>(n));
        if (!last) usleep(1000);
      }
    });
    EXPECT_TRUE(writer.Flush(60s));
    flushed = true;
    reader.join();
    EXPECT_EQ(SplitCounts(piped).first, static_cast<int>(dropped));
  }
  for (int fd : {out[0], out[1], err, err_reader}) ::close(fd);
}

}  // namespace
}  // namespace vorn::utils::logging
