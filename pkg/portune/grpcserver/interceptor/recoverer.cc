/*
 * Wraps the inner layers of a call in a try block, so that an exception becomes a logged Internal
 * status instead of unwinding into the calling layer.
 */
#include "pkg/portune/grpcserver/interceptor/recoverer.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <exception>
#include <memory>

#include "glog/logging.h"
#include "pkg/utils/grpc/status_text.h"

namespace vorn::portune::grpcserver::interceptor {
namespace {

absl::Status Panic(const std::string& value) {
  LOG(ERROR) << "panic: " << value << "\n" << StackTrace();
  return absl::InternalError(value);
}

}  // namespace

std::string StackTrace() {
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  // The symbols come as one malloc'd block, array and strings together, so a single free releases
  // them; on failure the pointer is null and the loop prints "?" for each frame.
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, n), &std::free);
  std::string out;
  for (int i = 1; i < n; ++i) {  // frame 0 is this function
    out += symbols ? symbols.get()[i] : "?";
    out += '\n';
  }
  return out;
}

UnaryServerInterceptor Recoverer() {
  return [](CallContext& ctx, const google::protobuf::Message& request, google::protobuf::Message& response,
            const UnaryServerInfo& info, UnaryHandler next) -> absl::Status {
    try {
      absl::Status status = next(ctx, request, response);
      if (!status.ok()) LOG(ERROR) << utils::grpc::StatusText(status);
      return status;
    } catch (const std::exception& e) {
      return Panic(e.what());
    } catch (...) {
      // For a thrown value that is not a std::exception just its type can be told, and name()
      // gives it mangled: a thrown int reads "i".
      const std::type_info* type = abi::__cxa_current_exception_type();
      return Panic(std::string("exception of type ") + (type ? type->name() : "unknown"));
    }
  };
}

}  // namespace vorn::portune::grpcserver::interceptor
