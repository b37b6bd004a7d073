#include "pkg/portune/grpcserver/rpc_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "absl/strings/str_cat.h"
#include "grpcpp/security/server_credentials.h"
#include "grpcpp/server_builder.h"
#include "pkg/utils/httpserver/idle_thread_hook.h"

namespace vorn::portune::grpcserver {
namespace {

// The system's error text the way the process reports it elsewhere:
// "address already in use", "permission denied".
std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// gRPC reports a failed bind without its cause, so the address is tried
// first with a socket of our own; nothing is returned when it can be bound.
std::optional<std::string> BindProbe(std::string_view host, int port) {
  sockaddr_storage addr{};
  socklen_t len = 0;
  int family = AF_INET6;
  const std::string host_text(host);
  if (host.empty()) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&addr);
    a6->sin6_family = AF_INET6;
    a6->sin6_addr = in6addr_any;
    a6->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof(sockaddr_in6);
  } else if (sockaddr_in a4{}; ::inet_pton(AF_INET, host_text.c_str(), &a4.sin_addr) == 1) {
    family = AF_INET;
    a4.sin_family = AF_INET;
    a4.sin_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&addr, &a4, sizeof(a4));
    len = sizeof(a4);
  } else if (sockaddr_in6 a6{}; ::inet_pton(AF_INET6, host_text.c_str(), &a6.sin6_addr) == 1) {
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&addr, &a6, sizeof(a6));
    len = sizeof(a6);
  } else {
    return std::nullopt;  // a host name: left to gRPC's resolver
  }
  Fd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0 && host.empty() && errno == EAFNOSUPPORT) {
    // No IPv6 on this machine: all interfaces means all IPv4 ones.
    return BindProbe("0.0.0.0", port);
  }
  if (fd.get() < 0) return absl::StrCat("socket: ", ErrnoText(errno));
  const int one = 1, zero = 0;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (family == AF_INET6 && host.empty()) ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof(zero));
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) return absl::StrCat("bind: ", ErrnoText(errno));
  if (::listen(fd.get(), 1) != 0) return absl::StrCat("listen: ", ErrnoText(errno));
  return std::nullopt;
}

}  // namespace

std::string ListenAddress(std::string_view host, int64_t port) {
  if (host.find(':') != std::string_view::npos) return absl::StrCat("[", std::string(host), "]:", port);
  return absl::StrCat(std::string(host), ":", port);
}

absl::StatusOr<std::unique_ptr<RpcServer>> RpcServer::Listen(const CallPipeline& pipeline, std::string_view host,
                                                             int64_t port) {
  const std::string address = ListenAddress(host, port);
  auto failed = [&address](const std::string& cause) {
    return absl::UnavailableError(absl::StrCat("listening on port ", address, " falied: ", cause));
  };
  if (port < 0 || port > 65535) return failed(absl::StrCat("listen tcp: address ", port, ": invalid port"));
  if (auto cause = BindProbe(host, static_cast<int>(port))) {
    return failed(absl::StrCat("listen tcp ", address, ": ", *cause));
  }

  if (!pipeline.Serving()) return failed("the call pipeline is not serving");
  auto door = std::make_unique<GrpcDoor>(pipeline);
  grpc::ServerBuilder builder;
  int selected_port = 0;
  const std::string bind_address = host.empty() ? absl::StrCat("[::]:", port) : address;
  builder.AddListeningPort(bind_address, grpc::InsecureServerCredentials(), &selected_port);
  // A taken port must fail here rather than be shared with another process.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  // Nothing reads the library's own call counts, which every call updates.
  builder.AddChannelArgument(GRPC_ARG_ENABLE_CHANNELZ, 0);
  door->AddTo(builder);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || selected_port == 0) return failed(absl::StrCat("listen tcp ", address, ": bind failed"));
  door->Start();
  return std::make_unique<RpcServer>(std::move(door), std::move(server), selected_port);
}

RpcServer::~RpcServer() { Shutdown(); }

void RpcServer::Wait() {
  // The caller has started the server and now only waits.
  utils::httpserver::RunIdleThreadHook();
  server_->Wait();
}

void RpcServer::Shutdown() {
  server_->Shutdown();
  door_->Stop();
}

}  // namespace vorn::portune::grpcserver
