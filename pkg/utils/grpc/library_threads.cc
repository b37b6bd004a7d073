#include "pkg/utils/grpc/library_threads.h"

#include <mutex>

#include "grpc/grpc.h"

// The library's own switch, exported by it though its header is not
// installed (its fork support turns the executors off the same way).
namespace grpc_core {
class Executor {
 public:
  static void SetThreadingDefault(bool enable);
};
}  // namespace grpc_core

namespace vorn::utils::grpc {

void RunLibraryWorkInline() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Held for the process's life: the library never shuts down under it,
    // which would start the executors again with its next start.
    grpc_init();
    grpc_core::Executor::SetThreadingDefault(false);
  });
}

}  // namespace vorn::utils::grpc
