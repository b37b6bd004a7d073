// The cheapest HTTP/1.1 keep-alive server: it answers every request with the
// same bytes, read once from a file (status line, headers and body), from an
// epoll loop per thread over one listening socket. scripts/bench.sh runs it
// on portune's cores to tell what a request costs on the machine before any
// server does any work: a figure to read portune's beside, from machine to
// machine.
//
//   floor_server ANSWER_FILE THREADS
//
// Listens on 127.0.0.1 at a port the system picks, prints it on a line of
// its own, and serves until it is stopped.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

// Bytes of a request's end ("\r\n\r\n") seen so far on a connection, so that
// an end split between two reads still counts once.
using EndState = int;

// Counts the request ends in `bytes`, carrying the partial match in `state`.
int CountRequestEnds(std::string_view bytes, EndState& state) {
  static constexpr std::string_view kEnd = "\r\n\r\n";
  int ends = 0;
  for (char c : bytes) {
    if (c == kEnd[state]) {
      if (++state == static_cast<int>(kEnd.size())) {
        ++ends;
        state = 0;
      }
    } else {
      state = c == kEnd[0] ? 1 : 0;
    }
  }
  return ends;
}

void Serve(int listener, const std::string& answer) {
  const int epoll = epoll_create1(0);
  epoll_event listen_event{.events = EPOLLIN | EPOLLEXCLUSIVE, .data = {.fd = listener}};
  epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &listen_event);
  std::unordered_map<int, EndState> states;
  std::vector<char> in(64 * 1024);
  epoll_event events[256];
  for (;;) {
    const int ready = epoll_wait(epoll, events, 256, -1);
    for (int i = 0; i < ready; ++i) {
      const int fd = events[i].data.fd;
      if (fd == listener) {
        // Blocking: a read comes only once epoll says there is something,
        // and a write then goes out whole.
        const int conn = accept4(listener, nullptr, nullptr, 0);
        if (conn < 0) continue;
        const int one = 1;
        setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        epoll_event conn_event{.events = EPOLLIN, .data = {.fd = conn}};
        epoll_ctl(epoll, EPOLL_CTL_ADD, conn, &conn_event);
        states[conn] = 0;
        continue;
      }
      const ssize_t n = read(fd, in.data(), in.size());
      if (n <= 0) {
        states.erase(fd);
        close(fd);
        continue;
      }
      // A keep-alive client waits for each answer before it asks again, so
      // one write per request is what any server pays.
      const int requests = CountRequestEnds(std::string_view(in.data(), static_cast<size_t>(n)), states[fd]);
      for (int r = 0; r < requests; ++r) {
        if (write(fd, answer.data(), answer.size()) < 0) break;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: floor_server ANSWER_FILE THREADS\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  const std::string answer((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const int threads = std::atoi(argv[2]);
  if (!file || answer.empty() || threads < 1) {
    std::fprintf(stderr, "floor_server: need a non-empty answer file and at least one thread\n");
    return 2;
  }
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener, 1024) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("floor_server: listen");
    return 1;
  }
  std::printf("%d\n", ntohs(address.sin_port));
  std::fflush(stdout);
  std::vector<std::thread> loops;
  for (int t = 0; t < threads; ++t) loops.emplace_back(Serve, listener, std::cref(answer));
  for (auto& loop : loops) loop.join();
}
