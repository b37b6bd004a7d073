// A small load client for the RPC port: C connections, one thread each,
// making the same unary call for a fixed time, with a bearer token. Prints
// one line: answered requests, errors, answered requests per second and their
// latency percentiles.
//
//   grpc_load --target 127.0.0.1:PORT --method /pkg.Service/Method
//             --request-type pkg.Message --json '{...}' --token T
//             [--connections 64] [--seconds 10]
#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/util/json_util.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/client_unary_call.h>
#include <grpcpp/support/byte_buffer.h>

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

std::map<std::string, std::string> Flags(int argc, char** argv) {
  std::map<std::string, std::string> out;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k.rfind("--", 0) == 0) out[k.substr(2)] = argv[i + 1];
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  auto flags = Flags(argc, argv);
  for (const char* need : {"target", "method", "request-type", "token"}) {
    if (!flags.count(need)) {
      std::fprintf(stderr, "missing --%s\n", need);
      return 2;
    }
  }
  const int connections = flags.count("connections") ? std::atoi(flags["connections"].c_str()) : 64;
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
  const std::string bytes = request->SerializeAsString();
  const std::string method = flags["method"];
  const std::string authorization = "Bearer " + flags["token"];

  std::vector<std::shared_ptr<grpc::Channel>> channels;
  for (int i = 0; i < connections; ++i) {
    grpc::ChannelArguments args;
    // One connection per worker, as an HTTP load tool opens them.
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    args.SetInt("vorn.bench.channel", i);
    channels.push_back(grpc::CreateCustomChannel(flags["target"], grpc::InsecureChannelCredentials(), args));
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

  std::atomic<bool> stop = false;
  std::atomic<bool> said = false;
  std::vector<std::vector<double>> latencies(connections);
  std::vector<long> errors(connections, 0);
  std::vector<std::thread> workers;
  const auto start = Clock::now();
  for (int i = 0; i < connections; ++i) {
    workers.emplace_back([&, i] {
      const grpc::internal::RpcMethod rpc(method.c_str(), grpc::internal::RpcMethod::NORMAL_RPC);
      while (!stop.load(std::memory_order_relaxed)) {
        grpc::Slice slice(bytes);
        grpc::ByteBuffer req(&slice, 1), resp;
        grpc::ClientContext ctx;
        ctx.AddMetadata("authorization", authorization);
        ctx.set_wait_for_ready(true);
        const auto t0 = Clock::now();
        grpc::Status st = grpc::internal::BlockingUnaryCall<grpc::ByteBuffer, grpc::ByteBuffer>(channels[i].get(), rpc, &ctx,
                                                                                                req, &resp);
        // Only answered calls count as requests.
        if (st.ok()) latencies[i].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (!st.ok() && errors[i]++ == 0 && !said.exchange(true)) {
          std::fprintf(stderr, "first error: code %d: %s\n", static_cast<int>(st.error_code()), st.error_message().c_str());
        }
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (auto& w : workers) w.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

  std::vector<double> all;
  long failed = 0;
  for (int i = 0; i < connections; ++i) {
    all.insert(all.end(), latencies[i].begin(), latencies[i].end());
    failed += errors[i];
  }
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) { return all.empty() ? 0.0 : all[std::min(all.size() - 1, static_cast<size_t>(p * all.size()))]; };
  std::printf("requests=%zu errors=%ld rps=%.0f p50_ms=%.3f p99_ms=%.3f\n", all.size(), failed, all.size() / elapsed,
              pct(0.50), pct(0.99));
  return 0;
}
