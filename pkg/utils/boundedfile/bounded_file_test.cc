#include "pkg/utils/boundedfile/bounded_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace vorn::utils::boundedfile {
namespace {

namespace fs = std::filesystem;

class BoundedFileTest : public ::testing::Test {
 protected:
  fs::path dir_ = fs::path(::testing::TempDir()) / ("bounded-file-" + std::to_string(::getpid()));
  void SetUp() override { fs::create_directories(dir_); }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
};

// Every kind of path the reader may be given, read and checked alike: a
// FIFO nobody writes and a device are refused at once, not read.
TEST_F(BoundedFileTest, ReadsARegularFileUpToTheBoundAndRefusesTheRest) {
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string at_bound = Write("at-bound", std::string(16, 'a'));
  fs::create_symlink(at_bound, dir_ / "link");
  struct Case {
    std::string path;
    absl::StatusCode code;
    std::string text;  // the file's text, or the error's
  } cases[] = {
      {at_bound, absl::StatusCode::kOk, std::string(16, 'a')},
      {(dir_ / "link").string(), absl::StatusCode::kOk, std::string(16, 'a')},
      {Write("empty", ""), absl::StatusCode::kOk, ""},
      {Write("over", std::string(17, 'o')), absl::StatusCode::kOutOfRange,
       "read " + (dir_ / "over").string() + ": file too large (more than 16 bytes)"},
      {fifo, absl::StatusCode::kFailedPrecondition, "read " + fifo + ": not a regular file"},
      {"/dev/zero", absl::StatusCode::kFailedPrecondition, "read /dev/zero: not a regular file"},
      {dir_.string(), absl::StatusCode::kFailedPrecondition, "read " + dir_.string() + ": is a directory"},
      {(dir_ / "absent").string(), absl::StatusCode::kNotFound,
       "open " + (dir_ / "absent").string() + ": no such file or directory"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.path);
    auto read = ReadBoundedFile(tc.path, 16);
    const absl::Status checked = CheckBoundedFile(tc.path, 16);
    EXPECT_EQ(read.status().code(), tc.code) << read.status();
    EXPECT_EQ(checked.code(), tc.code) << checked;
    if (read.ok()) {
      EXPECT_EQ(*read, tc.text);
    } else {
      EXPECT_EQ(read.status().message(), tc.text);
      EXPECT_EQ(checked.message(), tc.text);
    }
  }
}

// A file the size check does not see whole (as /proc shows them, size 0)
// is still read only up to the bound.
TEST_F(BoundedFileTest, AFileLargerThanItsSizeSaysIsStillBounded) {
  auto small = ReadBoundedFile("/proc/self/status", 1u << 20);
  ASSERT_TRUE(small.ok()) << small.status();
  EXPECT_NE(small->find("Pid:"), std::string::npos);
  auto bounded = ReadBoundedFile("/proc/self/status", 8);
  EXPECT_EQ(bounded.status().code(), absl::StatusCode::kOutOfRange) << bounded.status();
}

}  // namespace
}  // namespace vorn::utils::boundedfile
