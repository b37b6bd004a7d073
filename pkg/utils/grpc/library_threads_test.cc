#include "pkg/utils/grpc/library_threads.h"

#include <filesystem>
#include <fstream>
#include <string>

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
  for (const std::string& name : ThreadNames()) EXPECT_NE(name, "default-executo");
}

}  // namespace
}  // namespace vorn::utils::grpc
