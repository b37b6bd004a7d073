// portune's REST door when what it writes to cannot keep up: a standard
// output nobody reads, a full file table, readers that never read. portune
// runs here over the launcher's sandbox, with the sandbox's configuration.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "absl/strings/numbers.h"
#include "pkg/utils/httpserver/testing_client.h"
#include "test/e2e/sandbox/sandbox_run.h"
#include "test/support/subprocess.h"
#include "yaml-cpp/yaml.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORN_HAS_ASAN 1
#endif
#endif
#ifndef VORN_HAS_ASAN
#define VORN_HAS_ASAN 0
#endif

namespace vorn::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using utils::httpserver::RequestHead;
using utils::httpserver::TestingClient;

// A line of /proc/<pid>/status ("VmRSS:") in kB.
int64_t StatusKb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(field)) continue;
    int64_t kb = 0;
    std::istringstream(line.substr(field.size())) >> kb;
    return kb;
  }
  return -1;
}

// User and system CPU time the process has used.
std::chrono::milliseconds CpuTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  int64_t ticks = 0;
  // Fields 14 and 15 of the file; the text after the name starts at field 3.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stoll(field);
  }
  return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

int OpenDescriptors(pid_t pid) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) ++n;
  return n;
}

class HardeningIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox_ = std::make_unique<SandboxRun>(dir_.string(), "--no-portune --no-stewel");
    ASSERT_TRUE(sandbox_->Ready()) << sandbox_->Output();
    YAML::Node config = YAML::LoadFile((dir_ / "portune.yaml").string());
    rest_port_ = config["modules"]["gateway"]["port"].as<int>();
  }

  // Starts portune; its standard output goes to `stdout_path` when given.
  void StartPortune(const std::string& stdout_path = "") {
    std::vector<std::string> argv = {testsupport::BuildPath("cmd/portune/portune"), "--config-file",
                                     (dir_ / "portune.yaml").string(), "--profiling-port", "0"};
    if (!stdout_path.empty()) {
      argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" >'" + stdout_path + "'"});
    }
    portune_ = std::make_unique<testsupport::Subprocess>(argv);
    bool serving = false;
    for (int i = 0; i < 600 && !serving; ++i) {
      serving = Answer(RequestHead("GET", "/healthz"), 2s).starts_with("HTTP/1.1 200 ");
      if (!serving) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(serving) << portune_->Stderr();
  }

  void TearDown() override {
    if (portune_) {
      portune_->Signal(SIGINT);
      portune_->Wait(30s);
    }
    sandbox_.reset();
    fs::remove_all(dir_);
  }

  // One request on a connection of its own; its answer or "".
  std::string Answer(const std::string& request, std::chrono::milliseconds wait) {
    auto conn = TestingClient::Connect(rest_port_);
    if (!conn || !conn->Send(request)) return "";
    return conn->ReadAnswer(wait);
  }

  fs::path dir_ = fs::temp_directory_path() / ("vorn-hardening-io-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::unique_ptr<SandboxRun> sandbox_;
  std::unique_ptr<testsupport::Subprocess> portune_;
  int rest_port_ = 0;
};

// Standard output into a pipe the test stops reading: the access log lines
// beyond what the pipe and the log queue hold are dropped, every answer comes
// within a second meanwhile, and the count of the dropped lines is written
// once the pipe is read again.
TEST_F(HardeningIoTest, AStandardOutputNobodyReadsStallsNoAnswer) {
  const std::string fifo = (dir_ / "portune.stdout").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int out = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(out, 0);
  std::atomic<bool> reading{true};
  std::atomic<bool> done{false};
  std::mutex mu;
  std::string seen;
  std::thread reader([&] {
    char buf[65536];
    while (!done) {
      if (!reading) {
        std::this_thread::sleep_for(10ms);
        continue;
      }
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::read(out, buf, sizeof(buf));
      if (n > 0) {
        std::lock_guard lock(mu);
        seen.append(buf, static_cast<size_t>(n));
      }
    }
  });
  StartPortune(fifo);
  reading = false;

  // Each line of the access log carries the long target: about 3 MB of log
  // in all, past the 64 KiB of the pipe and the 1 MiB of the log queue.
  const std::string call = RequestHead("GET", "/apis/core.vorn.io/v1beta1/edgeunits?pad=" + std::string(2000, 'p'));
  std::atomic<int> answered{0}, late{0}, probes_late{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < 6; ++c) {
    callers.emplace_back([&] {
      auto conn = TestingClient::Connect(rest_port_);
      for (int i = 0; i < 250; ++i) {
        if (!conn || !conn->Send(call) || conn->ReadAnswer(1s).empty()) {
          ++late;
          return;
        }
        ++answered;
      }
    });
  }
  std::atomic<bool> calling{true};
  std::thread prober([&] {
    while (calling) {
      if (!Answer(RequestHead("GET", "/healthz"), 1s).starts_with("HTTP/1.1 200 ")) ++probes_late;
      std::this_thread::sleep_for(50ms);
    }
  });
  for (auto& t : callers) t.join();
  calling = false;
  prober.join();
  int queued_in_pipe = 0;
  ASSERT_EQ(::ioctl(out, FIONREAD, &queued_in_pipe), 0);
  EXPECT_GT(queued_in_pipe, 16384) << "the pipe never filled";
  EXPECT_EQ(late.load(), 0) << answered.load() << " answered";
  EXPECT_EQ(probes_late.load(), 0);
  EXPECT_TRUE(Answer(RequestHead("GET", "/healthz"), 1s).starts_with("HTTP/1.1 200 "));

  reading = true;
  const std::regex dropped("log output blocked: ([0-9]+) lines dropped");
  std::smatch m;
  bool found = false;
  for (int i = 0; i < 200 && !found; ++i) {
    std::this_thread::sleep_for(50ms);
    std::lock_guard lock(mu);
    found = std::regex_search(seen, m, dropped);
  }
  ASSERT_TRUE(found) << seen.size() << " bytes read";
  const int count = std::stoi(m[1].str());
  EXPECT_GT(count, 0);
  std::printf("%d calls answered while standard output was not read; %d access log lines dropped\n",
              answered.load(), count);
  done = true;
  reader.join();
  ::close(out);
}

// At the open-files limit the REST door neither spins nor floods its log:
// accepting pauses, one line per interval counts the failures, the process
// keeps descriptors free meanwhile, connections already open are served
// (and closed without harm), and a new one is served once a descriptor is
// free.
TEST_F(HardeningIoTest, AFullFileTableIsNoSpin) {
  StartPortune();
  const pid_t pid = portune_->pid();
  auto early = TestingClient::Connect(rest_port_);
  ASSERT_NE(early, nullptr);
  ASSERT_TRUE(early->Send(RequestHead("GET", "/healthz")));
  ASSERT_TRUE(early->ReadAnswer(5s).starts_with("HTTP/1.1 200 "));
  std::this_thread::sleep_for(500ms);
  const rlimit limit{static_cast<rlim_t>(OpenDescriptors(pid) + 30), static_cast<rlim_t>(OpenDescriptors(pid) + 30)};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0);

  std::vector<std::unique_ptr<TestingClient>> held;
  for (int i = 0; i < 80; ++i) {
    held.push_back(TestingClient::Connect(rest_port_));
    ASSERT_NE(held.back(), nullptr) << i;
  }
  std::this_thread::sleep_for(1s);
  const auto cpu_before = CpuTime(pid);
  const size_t log_before = portune_->Stderr().size();
  std::this_thread::sleep_for(3s);
  const auto cpu = CpuTime(pid) - cpu_before;
  const std::string log = portune_->Stderr().substr(log_before);
  size_t lines = 0;
  for (size_t at = log.find("http accept failed"); at != std::string::npos; at = log.find("http accept failed", at + 1)) {
    ++lines;
  }
  // A spin takes the whole 3 s of a core.
  EXPECT_LT(cpu, 500ms);
  EXPECT_LE(lines, 1u) << log.substr(0, 2000);
  EXPECT_NE(portune_->Stderr().find("http accept failed: Too many open files"), std::string::npos);
  // While accepting pauses, descriptors stay free for portune's own needs
  // (two: a pipe takes two); at each resume it holds them for a moment.
  bool kept_free = false;
  for (int i = 0; i < 200 && !kept_free; ++i) {
    kept_free = static_cast<rlim_t>(OpenDescriptors(pid)) + 2 <= limit.rlim_cur;
    if (!kept_free) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(kept_free) << OpenDescriptors(pid) << " open of " << limit.rlim_cur;

  ASSERT_TRUE(early->Send(RequestHead("GET", "/healthz")));
  EXPECT_TRUE(early->ReadAnswer(5s).starts_with("HTTP/1.1 200 ")) << "an open connection is served";

  // The first connections are those portune took: closing them frees its descriptors.
  held.erase(held.begin(), held.begin() + 20);
  bool answered = false;
  for (int i = 0; i < 50 && !answered; ++i) {
    answered = Answer(RequestHead("GET", "/healthz"), 1s).starts_with("HTTP/1.1 200 ");
    if (!answered) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(answered) << "a new connection once descriptors are free; " << OpenDescriptors(pid) << " open of "
                        << limit.rlim_cur << "\n"
                        << portune_->Stderr().substr(portune_->Stderr().size() > 3000 ? portune_->Stderr().size() - 3000 : 0);
  std::printf("at the file limit: %lld ms of CPU in 3 s, %zu accept failure lines\n",
              static_cast<long long>(cpu.count()), lines);
}

// Clients that ask for a large file, pipelined, and never read, all at once
// while every core is kept busy: the answers being written and those waiting
// for them are bounded in bytes together, so portune's memory stays bounded
// however slowly its writers get to run, and a client that reads gets its
// answer.
TEST_F(HardeningIoTest, ReadersThatNeverReadHoldBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__) || VORN_HAS_ASAN
  GTEST_SKIP() << "AddressSanitizer keeps freed blocks in quarantine and pads every block: portune's RSS "
                  "there says nothing about the answers it holds";
#endif
  StartPortune();
  const pid_t pid = portune_->pid();
  const std::string file = RequestHead("GET", "/swagger/swagger-ui-bundle.js");
  const std::string whole = Answer(file, 10s);
  ASSERT_TRUE(whole.starts_with("HTTP/1.1 200 ")) << whole.substr(0, 200);
  const size_t file_bytes = whole.size() - whole.find("\r\n\r\n") - 4;
  ASSERT_GT(file_bytes, 1u << 20);

  constexpr int kClients = 300;
  constexpr int kSenders = 10;
  const int64_t rss_before = StatusKb(pid, "VmRSS:");
  const std::string three = file + file + file;
  std::mutex idle_mu;
  std::vector<int> idle;
  std::atomic<int> failed_connects{0};
  int64_t rss_held = rss_before;
  {
    // The machine is made busy by the test itself: one spinning thread per
    // core beside the senders, for as long as the answers are being written.
    std::atomic<bool> spin{true};
    std::vector<std::jthread> spinners;
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i) {
      spinners.emplace_back([&spin] {
        volatile uint64_t n = 0;
        while (spin.load(std::memory_order_relaxed)) n = n + 1;
      });
    }
    std::vector<std::jthread> senders;
    for (int t = 0; t < kSenders; ++t) {
      senders.emplace_back([&, t] {
        for (int i = t; i < kClients; i += kSenders) {
          const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          if (fd < 0) {
            ++failed_connects;
            continue;
          }
          const int small = 4096;
          ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
          sockaddr_in addr{};
          addr.sin_family = AF_INET;
          addr.sin_port = htons(static_cast<uint16_t>(rest_port_));
          addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
              ::send(fd, three.data(), three.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(three.size())) {
            ++failed_connects;
          }
          std::lock_guard lock(idle_mu);
          idle.push_back(fd);
        }
      });
    }
    senders.clear();
    // Memory is read at its highest while the writers get to the answers.
    for (int i = 0; i < 40; ++i) {
      std::this_thread::sleep_for(100ms);
      rss_held = std::max(rss_held, StatusKb(pid, "VmRSS:"));
    }
    spin = false;
  }
  ASSERT_EQ(failed_connects.load(), 0);

  const std::string fast = Answer(file, 30s);
  EXPECT_EQ(fast.size(), whole.size()) << "a client that reads";
  EXPECT_TRUE(Answer(RequestHead("GET", "/healthz"), 30s).starts_with("HTTP/1.1 200 "));
  const int64_t grown_mb = (rss_held - rss_before) / 1024;
  // Unbounded, each client holds a whole file: 300 of them, over 500 MB.
  EXPECT_LT(grown_mb, 200) << "RSS " << rss_before / 1024 << " MB before, at most " << rss_held / 1024 << " MB with "
                           << kClients << " clients that do not read";
  std::printf("%d clients that never read %zu-byte answers, every core busy: RSS %lld MB before, at most %lld MB "
              "while they wait\n",
              kClients, file_bytes, static_cast<long long>(rss_before / 1024), static_cast<long long>(rss_held / 1024));
  for (int fd : idle) ::close(fd);
}

}  // namespace
}  // namespace vorn::e2e
