// A small load client for the RPC port: C connections, each with one call in
// flight, making the same unary call for a fixed time with a bearer token.
// The calls run on the asynchronous API, spread over a few threads that each
// poll a completion queue of their own, so that the client stays cheap and
// the server is what saturates. Prints one line: answered requests, errors,
// answered requests per second, their latency percentiles and the client's
// own CPU time per answered request.
//
//   grpc_load --target 127.0.0.1:PORT --method /pkg.Service/Method
//             --request-type pkg.Message --json '{...}' --token T
//             [--connections 64] [--threads 4] [--seconds 10]
#include <absl/synchronization/mutex.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/util/json_util.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/support/byte_buffer.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kUsage[] =
    "usage: grpc_load --target HOST:PORT --method /pkg.Service/Method --request-type pkg.Message\n"
    "                 --token T [--json '{...}'] [--connections 64] [--threads 4] [--seconds 10]\n"
    "Prints: requests= errors= rps= p50_ms= p99_ms= client_cpu_us=\n";

std::map<std::string, std::string> Flags(int argc, char** argv) {
  std::map<std::string, std::string> out;
  for (int i = 1; i < argc; ++i) {
    std::string k = argv[i];
    if (k == "--help" || k == "-h") {
      out["help"] = "";
      continue;
    }
    if (k.rfind("--", 0) == 0 && i + 1 < argc) out[k.substr(2)] = argv[++i];
  }
  return out;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// What every call of a run shares.
struct Load {
  std::string method;
  std::string authorization;
  grpc::ByteBuffer request;
  std::atomic<bool> stop = false;
  std::atomic<bool> said = false;
};

// One connection's call, started again each time it is answered.
struct Call {
  grpc::GenericStub* stub = nullptr;
  std::unique_ptr<grpc::ClientContext> context;
  std::unique_ptr<grpc::GenericClientAsyncResponseReader> reader;
  grpc::ByteBuffer response;
  grpc::Status status;
  Clock::time_point started;
};

// A thread's share of the connections, with its completion queue and what it
// measured.
struct Worker {
  grpc::CompletionQueue queue;
  std::vector<Call> calls;
  std::vector<double> latencies;
  long errors = 0;
};

void Start(Load& load, Worker& worker, Call& call) {
  call.context = std::make_unique<grpc::ClientContext>();
  call.context->AddMetadata("authorization", load.authorization);
  call.context->set_wait_for_ready(true);
  call.response.Clear();
  call.started = Clock::now();
  call.reader = call.stub->PrepareUnaryCall(call.context.get(), load.method, load.request, &worker.queue);
  call.reader->StartCall();
  call.reader->Finish(&call.response, &call.status, &call);
}

void Run(Load& load, Worker& worker) {
  size_t in_flight = worker.calls.size();
  for (auto& call : worker.calls) Start(load, worker, call);
  if (in_flight == 0) worker.queue.Shutdown();
  void* tag = nullptr;
  bool ok = false;
  while (worker.queue.Next(&tag, &ok)) {
    auto& call = *static_cast<Call*>(tag);
    // Only answered calls count as requests.
    if (ok && call.status.ok()) {
      worker.latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - call.started).count());
    } else if (worker.errors++ == 0 && !load.said.exchange(true)) {
      std::fprintf(stderr, "first error: code %d: %s\n", static_cast<int>(call.status.error_code()),
                   call.status.error_message().c_str());
    }
    if (!load.stop.load(std::memory_order_relaxed)) {
      Start(load, worker, call);
    } else if (--in_flight == 0) {
      worker.queue.Shutdown();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The system's Abseil checks every lock for cycles, which is much of
  // gRPC's own cost per call: the client is to cost little beside the server.
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
  auto flags = Flags(argc, argv);
  if (flags.count("help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  for (const char* need : {"target", "method", "request-type", "token"}) {
    if (!flags.count(need)) {
      std::fprintf(stderr, "missing --%s\n%s", need, kUsage);
      return 2;
    }
  }
  const int connections = flags.count("connections") ? std::atoi(flags["connections"].c_str()) : 64;
  const int threads = std::max(1, std::min(connections, flags.count("threads") ? std::atoi(flags["threads"].c_str()) : 4));
  const int seconds = flags.count("seconds") ? std::atoi(flags["seconds"].c_str()) : 10;

  const auto* type = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(flags["request-type"]);
  if (type == nullptr) {
    std::fprintf(stderr, "unknown message type %s\n", flags["request-type"].c_str());
    return 2;
  }
  google::protobuf::DynamicMessageFactory factory;
  std::unique_ptr<google::protobuf::Message> request(factory.GetPrototype(type)->New());
  if (auto st = google::protobuf::util::JsonStringToMessage(flags.count("json") ? flags["json"] : "{}", request.get());
      !st.ok()) {
    std::fprintf(stderr, "bad --json: %s\n", std::string(st.message()).c_str());
    return 2;
  }
  Load load;
  load.method = flags["method"];
  load.authorization = "Bearer " + flags["token"];
  {
    grpc::Slice slice(request->SerializeAsString());
    load.request = grpc::ByteBuffer(&slice, 1);
  }

  std::vector<std::shared_ptr<grpc::Channel>> channels;
  std::vector<std::unique_ptr<grpc::GenericStub>> stubs;
  for (int i = 0; i < connections; ++i) {
    grpc::ChannelArguments args;
    // One connection per call in flight, as an HTTP load tool opens them.
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    args.SetInt("vorn.bench.channel", i);
    // No retry filter, which keeps a copy of each call's messages: a call is
    // never retried here, and the frames on the wire stay a default client's.
    args.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
    channels.push_back(grpc::CreateCustomChannel(flags["target"], grpc::InsecureChannelCredentials(), args));
    stubs.push_back(std::make_unique<grpc::GenericStub>(channels.back()));
  }
  // Connected before the clock starts: a call on a channel still connecting,
  // or backing off after a refused connect, would fail at once and count as
  // a fast request.
  for (auto& channel : channels) {
    if (!channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(10))) {
      std::fprintf(stderr, "cannot connect to %s\n", flags["target"].c_str());
      return 1;
    }
  }

  std::vector<Worker> workers(threads);
  for (int i = 0; i < connections; ++i) workers[i % threads].calls.push_back(Call{.stub = stubs[i].get()});
  const double cpu_before = CpuSeconds();
  const auto start = Clock::now();
  std::vector<std::thread> running;
  for (auto& worker : workers) running.emplace_back([&load, &worker] { Run(load, worker); });
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  load.stop = true;
  for (auto& t : running) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = CpuSeconds() - cpu_before;

  std::vector<double> all;
  long failed = 0;
  for (auto& worker : workers) {
    all.insert(all.end(), worker.latencies.begin(), worker.latencies.end());
    failed += worker.errors;
  }
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) { return all.empty() ? 0.0 : all[std::min(all.size() - 1, static_cast<size_t>(p * all.size()))]; };
  std::printf("requests=%zu errors=%ld rps=%.0f p50_ms=%.3f p99_ms=%.3f client_cpu_us=%.1f\n", all.size(), failed,
              all.size() / elapsed, pct(0.50), pct(0.99), all.empty() ? 0.0 : cpu * 1e6 / all.size());
  return 0;
}
