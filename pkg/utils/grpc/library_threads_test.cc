#include "pkg/utils/grpc/library_threads.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "grpcpp/create_channel.h"
#include "grpcpp/security/credentials.h"

namespace vorn::utils::grpc {
namespace {

// The names of this process's threads.
std::vector<std::string> ThreadNames() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    names.push_back(name);
  }
  return names;
}

TEST(RunLibraryWorkInline, LeavesTheLibraryNoExecutorThreads) {
  // A channel starts the library with its executors, as a program's first
  // client or server would.
  auto channel = ::grpc::CreateChannel("127.0.0.1:1", ::grpc::InsecureChannelCredentials());
  ASSERT_NE(channel, nullptr);
  RunLibraryWorkInline();
  RunLibraryWorkInline();
  // A joined thread can still be listed for a moment while the kernel
  // finishes its exit, so the list is read until it clears or the bound.
  const auto executors = [] {
    const std::vector<std::string> names = ThreadNames();
    return std::count(names.begin(), names.end(), "default-executo");
  };
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (executors() > 0 && std::chrono::steady_clock::now() < bound) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(executors(), 0);
}

}  // namespace
}  // namespace vorn::utils::grpc
