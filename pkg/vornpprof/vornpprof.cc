/*
 * Answers profiling requests over HTTP, either inside a server of the caller's through ServePprof
 * or on a listener of its own through ListenAndServe. ServePprof picks a handler by the path after
 * the prefix, and the handler writes the whole response. CPU profiling is the one route with
 * shared state: the profiler belongs to the process, so a mutex admits one request at a time. The
 * listener runs on a detached thread and passes its requests to ServePprof, answering 404 itself
 * for paths outside the prefix.
 */
#include "pkg/vornpprof/vornpprof.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <gperftools/malloc_extension.h>
#include <gperftools/profiler.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "glog/logging.h"
#include "pkg/utils/command/command.h"
#include "pkg/utils/httpserver/server.h"

namespace vorn::vornpprof {
namespace {

using utils::httpserver::Request;
using utils::httpserver::ResponseWriter;

// The trailing slash is part of the match: "/debug/pprof" without it is not one of these routes.
constexpr std::string_view kPrefix = "/debug/pprof/";

void PlainError(ResponseWriter& w, int status, const std::string& text) {
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.SetStatus(status);
  w.Write(text + "\n");
}

// Returns the first match as raw text, without percent-decoding. An absent key, a key without '='
// and an empty value all give "", so callers cannot tell them apart. For "a=1&seconds=5" the first
// pass drops "a=1&" and the second returns "5".
std::string QueryValue(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    auto amp = query.find('&');
    auto part = query.substr(0, amp);
    auto eq = part.find('=');
    if (part.substr(0, eq) == key) return eq == std::string_view::npos ? "" : std::string(part.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return "";
}

void Cmdline(ResponseWriter& w) {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The kernel ends each argument with a NUL. Only the last one is dropped; the others remain as
  // separators between arguments.
  if (!args.empty() && args.back() == '\0') args.pop_back();
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.Write(args);
}

// A function-local static is created on first use, and its initialisation is thread-safe.
std::mutex& CpuProfileMutex() {
  static std::mutex mu;
  return mu;
}

// Blocks the calling thread for the whole profiling time, then sends the collected file as the
// response.
void CpuProfile(const Request& r, ResponseWriter& w) {
  int64_t seconds = 30;
  if (auto v = QueryValue(r.query, "seconds"); !v.empty()) {
    char* end = nullptr;
    seconds = std::strtoll(v.c_str(), &end, 10);
    // Text after the number, zero and negative values fall back to the default: "10x" and "-5"
    // both mean 30 seconds.
    if (*end != '\0' || seconds <= 0) seconds = 30;
  }
  // A second request is refused at once instead of waiting for up to a full profile. The lock is
  // held until the function returns, so it also covers reading the file back.
  std::unique_lock lock(CpuProfileMutex(), std::try_to_lock);
  if (!lock.owns_lock()) {
    return PlainError(w, 500, "Could not enable CPU profiling: cpu profiling already in use");
  }
  char path[] = "/tmp/vorn-cpu-profile-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return PlainError(w, 500, "Could not enable CPU profiling: cannot create profile file");
  // mkstemp is used to reserve a unique file; the profiler takes a path and opens the file itself.
  close(fd);
  ProfilerOptions opts{};
  if (!ProfilerStartWithOptions(path, &opts)) {
    unlink(path);
    return PlainError(w, 500, "Could not enable CPU profiling: profiler refused to start");
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  // Must come before the read, because stopping is what flushes the remaining samples to the file.
  ProfilerStop();
  std::ifstream in(path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(path);
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.SetHeader("Content-Type", "application/octet-stream");
  w.SetHeader("Content-Disposition", "attachment; filename=\"profile\"");
  w.Write(data);
}

// Takes no request, so query parameters such as debug=1 have no effect on the output.
void HeapProfile(ResponseWriter& w) {
  std::string sample;
  MallocExtension::instance()->GetHeapSample(&sample);
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.SetHeader("Content-Type", "application/octet-stream");
  w.SetHeader("Content-Disposition", "attachment; filename=\"heap\"");
  w.Write(sample);
}

// Returns "" when no loaded object covers the address or no symbol is known for it. dladdr sees
// dynamic symbols only, so a static function may go without a name of its own.
std::string SymbolName(uintptr_t addr) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(addr), &info) == 0 || info.dli_sname == nullptr) return "";
  int status = 0;
  char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
  // C names do not demangle and are kept as they are. The text is copied before the free below,
  // since __cxa_demangle hands over a malloc'ed buffer.
  std::string name = status == 0 && demangled ? demangled : info.dli_sname;
  std::free(demangled);
  return name;
}

// Symbol lookup in the form pprof tools speak: GET tells that symbols are
// served, POST maps "0x1+0x2" addresses to "0x1 name" lines.
void Symbol(const Request& r, ResponseWriter& w) {
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  std::string out = "num_symbols: 1\n";
  // A GET is not cut short: addresses in its query string are looked up in the same way.
  std::string words = r.method == "POST" ? r.body : r.query;
  size_t pos = 0;
  while (pos < words.size()) {
    size_t end = words.find('+', pos);
    if (end == std::string::npos) end = words.size();
    std::string word = words.substr(pos, end - pos);
    pos = end + 1;
    char* stop = nullptr;
    uintptr_t addr = std::strtoull(word.c_str(), &stop, 0);
    // The empty word needs its own test, because strtoull on "" also stops at a NUL and would pass
    // for address 0. Words that are not numbers and addresses without a name are left out of the
    // answer.
    if (word.empty() || *stop != '\0') continue;
    if (auto name = SymbolName(addr); !name.empty()) {
      char head[32];
      std::snprintf(head, sizeof head, "%#llx ", static_cast<unsigned long long>(addr));
      out += head + name + "\n";
    }
  }
  w.Write(out);
}

void Index(ResponseWriter& w) {
  w.SetHeader("Content-Type", "text/html; charset=utf-8");
  // The links are relative, so they resolve below the prefix thanks to its trailing slash.
  w.Write(R"(<html>
<head>
<title>/debug/pprof/</title>
</head>
<body>
/debug/pprof/<br>
<br>
Types of profiles available:
<table>
<thead><td>Count</td><td>Profile</td></thead>
<tr><td>0</td><td><a href='heap?debug=1'>heap</a></td></tr>
<tr><td>0</td><td><a href='profile?seconds=30'>profile</a></td></tr>
<tr><td>0</td><td><a href='cmdline'>cmdline</a></td></tr>
<tr><td>0</td><td><a href='symbol'>symbol</a></td></tr>
</table>
<br>
<p>
<div class=profile-name>heap: </div> A sampling of memory allocations of live objects.<br>
<div class=profile-name>profile: </div> CPU profile. You can specify the duration in the seconds GET parameter.<br>
<div class=profile-name>cmdline: </div> The command line invocation of the current program.<br>
<div class=profile-name>symbol: </div> Looks up the program counters listed in the request, responding with a table mapping program counters to function names.<br>
</p>
</body>
</html>
)");
}

}  // namespace

// The result tells whether the path was under the prefix, not whether a profile was served:
// unknown names get their 404 here and still return true, so the caller must not write a second
// response.
bool ServePprof(const Request& r, ResponseWriter& w) {
  std::string_view path = r.path;
  if (!path.starts_with(kPrefix)) return false;
  auto name = path.substr(kPrefix.size());
  if (name.empty()) {
    Index(w);
  } else if (name == "cmdline") {
    Cmdline(w);
  } else if (name == "profile") {
    CpuProfile(r, w);
  } else if (name == "symbol") {
    Symbol(r, w);
  } else if (name == "heap" || name == "allocs") {
    HeapProfile(w);
  } else if (name == "trace" || name == "goroutine" || name == "threadcreate" || name == "block" || name == "mutex") {
    PlainError(w, 501, "profile not available in this program");
  } else {
    PlainError(w, 404, "Unknown profile");
  }
  return true;
}

// Hands the command pointers into o, so o must stay in place until the flags have been parsed.
void AddFlags(Options& o, utils::command::Command& command) {
  command.AddString("profiling-bind-address", &o.profiling_bind_address,
                    "The IP address for the profiling server to serve on (set to '0.0.0.0' or '::' for listening in "
                    "all interfaces and IP families)");
  command.AddPort("profiling-port", &o.profiling_port,
                   "The port of the localhost profiling endpoint (set to 0 to disable)");
}

std::string ListenAddress(const Options& o) {
  // Profiles expose memory contents: without an explicit address, loopback only.
  std::string host = o.profiling_bind_address.empty() ? "127.0.0.1" : o.profiling_bind_address;
  return utils::httpserver::JoinHostPort(host, o.profiling_port);
}

void ListenAndServe(const Options& o) {
  if (o.profiling_port <= 0) return;
  LOG(INFO) << "Starting profiling on address " << ListenAddress(o);
  // Repeats the fallback of ListenAddress; change both together, or the logged address and the
  // bound one will differ.
  std::string host = o.profiling_bind_address.empty() ? "127.0.0.1" : o.profiling_bind_address;
  int port = o.profiling_port;
  // Host and port are captured by value because the detached thread can outlive the caller's
  // Options.
  std::thread([host, port] {
    utils::httpserver::ServerOptions so;
    so.host = host;
    so.port = port;
    so.read_header_timeout = std::chrono::seconds(32);
    so.io_threads = 1;
    so.max_workers = 8;
    auto server = utils::httpserver::Server::Start(so, [](const Request& r, ResponseWriter& w) {
      if (!ServePprof(r, w)) PlainError(w, 404, "404 page not found");
    });
    // A listener that cannot start is logged and its thread ends; the rest of the program carries
    // on.
    if (!server.ok()) {
      LOG(ERROR) << "Failed to start profiling server: " << server.status().message();
      return;
    }
    (*server)->Wait();
  }).detach();
}

}  // namespace vorn::vornpprof
