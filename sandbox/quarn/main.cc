// sandbox-quarn: the sandbox's container-management service on loopback, for
// end-to-end tests and local runs.
#include <csignal>
#include <fstream>
#include <iostream>

#include "CLI/CLI.hpp"
#include "glog/logging.h"
#include "pkg/utils/logging/protobuf_log_route.h"
#include "quarn.io/api/clusters/v1alpha1/cluster.pb.h"
#include "sandbox/quarn/control_endpoint.h"
#include "sandbox/quarn/seed.h"
#include "sandbox/quarn/server.h"

// Starts the service, fills it, optionally opens the control endpoint, and then waits for a
// signal. Each step that can report an error prints it and ends the program with 1, before a port
// file is written.
int main(int argc, char** argv) {
  google::InitGoogleLogging(argv[0]);
  FLAGS_logtostderr = true;
  vorn::utils::logging::RouteProtobufLogToProcessLog();
  CLI::App app{"Container-management service stand-in for tests"};
  vorn::sandbox::quarn::ServerOptions opts;
  std::string seed;
  std::vector<std::string> clusters;
  // -1 keeps the endpoint off, because 0 already means that a free port is picked.
  int control_port = -1;
  std::string port_file;
  app.add_option("--port", opts.port, "gRPC port on 127.0.0.1 (0 picks one)");
  app.add_option("--kube-url", opts.kube_url, "URL of the sandbox Kubernetes API server")->required();
  app.add_option("--seed", seed, "directory of the stand-in's seed files");
  app.add_option("--cluster", clusters, "member cluster without a seed record (repeatable)");
  app.add_flag("--auto-ready", opts.auto_ready, "installed Helm releases create their ready workloads");
  app.add_option("--control-port", control_port, "port of the control endpoint on 127.0.0.1 (0 picks one; off when unset)");
  app.add_option("--port-file", port_file, "write \"grpc=<port>\" and \"control=<port>\" lines to this file");
  // Returns from main on a bad command line and also after --help, so nothing below runs in those
  // cases.
  CLI11_PARSE(app, argc, argv);

  // The signals are blocked before Start because new threads inherit the mask. Otherwise SIGTERM
  // could reach a thread with the default action and end the process without the shutdown below.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

  auto server = vorn::sandbox::quarn::Server::Start(opts);
  if (!server.ok()) {
    std::cerr << "Error: " << server.status().message() << "\n";
    return 1;
  }
  if (!seed.empty()) {
    if (auto st = vorn::sandbox::quarn::LoadSeed(**server, seed); !st.ok()) {
      std::cerr << "Error: loading seed: " << st.message() << "\n";
      return 1;
    }
  }
  // These records carry just a name and the Running phase. They are put after the seed is loaded,
  // and Put replaces a record of the same name.
  for (const auto& name : clusters) {
    ::quarn::io::api::clusters::v1alpha1::Cluster c;
    c.mutable_metadata()->set_name(name);
    c.mutable_status()->set_phase(::quarn::io::api::clusters::v1alpha1::Running);
    (*server)->Clusters().Put(std::move(c));
  }
  std::unique_ptr<vorn::utils::httpserver::Server> control;
  if (control_port >= 0) {
    auto c = vorn::sandbox::quarn::StartControlEndpoint("127.0.0.1", control_port, (*server)->Journal());
    if (!c.ok()) {
      std::cerr << "Error: control endpoint: " << c.status().message() << "\n";
      return 1;
    }
    control = std::move(*c);
  }
  if (!port_file.empty()) {
    // Written under a temporary name and then renamed, so a program polling for the file never
    // reads half of it. By then the seed is loaded and both ports are known.
    std::ofstream out(port_file + ".tmp");
    out << "grpc=" << (*server)->Port() << "\n";
    if (control) out << "control=" << control->Port() << "\n";
    out.close();
    std::rename((port_file + ".tmp").c_str(), port_file.c_str());
  }
  LOG(INFO) << "serving the sandbox container-management API at " << (*server)->Address() << " ("
            << (*server)->Methods().Served().size() << " of " << (*server)->Methods().DeclaredCount() << " methods)";
  if (control) LOG(INFO) << "control endpoint at http://127.0.0.1:" << control->Port();

  int sig = 0;
  // Takes the blocked signal synchronously, so the shutdown runs as ordinary code on the main
  // thread, free of signal handler limits.
  sigwait(&sigs, &sig);
  LOG(INFO) << "stopping on signal " << sig;
  // The control endpoint was given the server's journal, so it stops before the server does.
  if (control) control->Shutdown();
  (*server)->Stop();
  return 0;
}
