/*
 * Walks one directory through three attempts to hold it: the first succeeds, the second is refused
 * without touching the contents, and the third succeeds after the first holder is gone and empties
 * it.
 */
#include "sandbox/launcher/run_dir_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace vorn::sandbox::launcher {
namespace {

namespace fs = std::filesystem;

TEST(RunDirLockTest, ASecondHolderIsRefusedAndLeavesTheDirectoryAsItIs) {
  const fs::path dir = fs::temp_directory_path() / ("vorn-run-dir-lock-" + std::to_string(getpid())) / "run";
  fs::remove_all(dir.parent_path());
  // Optional, so that the test can end the hold midway with reset.
  std::optional<RunDirLock> first;
  {
    auto lock = RunDirLock::Acquire(dir.string());
    ASSERT_TRUE(lock.ok()) << lock.status();
    // The moved-from object left in the result owns no descriptor, so the lock outlives this
    // block.
    first.emplace(std::move(*lock));
  }
  // A nested file and a top-level one, so that emptying must also remove a directory with
  // contents.
  fs::create_directories(dir / "keys");
  std::ofstream(dir / "keys" / "signing-key.pem") << "first";
  std::ofstream(dir / "sandbox.env") << "first";

  auto second = RunDirLock::Acquire(dir.string());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_NE(second.status().message().find("belongs to a sandbox that is running"), std::string::npos)
      << second.status();
  EXPECT_TRUE(fs::exists(dir / "keys" / "signing-key.pem"));
  EXPECT_TRUE(fs::exists(dir / "sandbox.env"));

  // Once the first holder is gone the next one empties it and keeps it.
  first.reset();
  // The files of the first holder are still there at this point, since Acquire itself removes
  // nothing.
  auto third = RunDirLock::Acquire(dir.string());
  ASSERT_TRUE(third.ok()) << third.status();
  ASSERT_TRUE(third->Empty().ok());
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_TRUE(fs::is_empty(dir));
  // The emptied directory is still the one held.
  EXPECT_FALSE(RunDirLock::Acquire(dir.string()).ok());
  fs::remove_all(dir.parent_path());
}

}  // namespace
}  // namespace vorn::sandbox::launcher
