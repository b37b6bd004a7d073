#include "pkg/utils/logging/logging.h"

#include <unistd.h>

#include <cstdio>
#include <limits>
#include <string>

#include "glog/logging.h"

namespace vorn::utils::logging {
namespace {

// The GNU attribute, unlike [[noreturn]], is part of the function's type, which
// the hook's pointer type carries.
__attribute__((noreturn)) void ExitOnFatal() {
  std::fflush(nullptr);
  ::_exit(1);
}

}  // namespace

void InitProcessLogging(const char* program) {
  FLAGS_logtostderr = true;
  FLAGS_colorlogtostderr = false;
  FLAGS_v = 1;
  google::InitGoogleLogging(program);
  google::InstallFailureFunction(&ExitOnFatal);
}

absl::Status SetVerbosity(int64_t level) {
  if (level < std::numeric_limits<int32_t>::min() || level > std::numeric_limits<int32_t>::max()) {
    return absl::InvalidArgumentError("verbosity " + std::to_string(level) + " out of range");
  }
  FLAGS_v = static_cast<int32_t>(level);
  return absl::OkStatus();
}

}  // namespace vorn::utils::logging
