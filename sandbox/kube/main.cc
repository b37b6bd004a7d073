// sandbox-kube-apiserver: an in-memory Kubernetes API server on loopback for
// end-to-end tests and local runs. Prints a kubeconfig that points at it.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "CLI/CLI.hpp"
#include "absl/strings/numbers.h"
#include "glog/logging.h"
#include "sandbox/crds/register.h"
#include "sandbox/kube/api_server.h"
#include "sandbox/kube/kubeedge_secrets.h"
#include "sandbox/kube/seed.h"

// The order of the steps matters: the signal mask precedes the server's threads, the seed precedes
// the KubeEdge Secrets, and the kubeconfig is handed out last, when everything is loaded. An error
// on the way ends the process with code 1.
int main(int argc, char** argv) {
  google::InitGoogleLogging(argv[0]);
  // Log lines go to stderr, so they don't mix with the kubeconfig printed on stdout.
  FLAGS_logtostderr = true;
  CLI::App app{"In-memory Kubernetes API server for tests"};
  std::string listen = "127.0.0.1:0";
  std::string seed;
  std::vector<std::string> members;
  std::string kubeconfig_out;
  std::vector<std::string> services;
  app.add_option("--listen", listen, "host:port to serve plain HTTP on (port 0 picks one)");
  app.add_option("--seed", seed, "directory of YAML/JSON objects to load at start");
  app.add_option("--member-cluster", members, "member cluster served under /clusters/<name> (repeatable)");
  app.add_option("--kubeconfig-out", kubeconfig_out, "also write the management cluster's kubeconfig to this file");
  app.add_option("--service-endpoint", services,
                 "<namespace>/<name>=<host>:<port>: webhooks that name this Service are called there (repeatable)");
  // The macro returns from main itself on a bad option, and also after --help.
  CLI11_PARSE(app, argc, argv);

  vorn::sandbox::kube::ApiServerOptions opts;
  // The last colon splits host from port, so "[::1]:8080" gives "[::1]" and 8080. Without a colon,
  // npos + 1 would wrap to 0 and the whole text would be read as the port, hence the npos test
  // first.
  auto colon = listen.rfind(':');
  if (colon == std::string::npos || !absl::SimpleAtoi(listen.substr(colon + 1), &opts.port)) {
    std::cerr << "Error: --listen must be host:port\n";
    return 1;
  }
  opts.host = listen.substr(0, colon);
  // Strips the brackets of an IPv6 host: "[::1]" has 5 characters, and the 3 from index 1 are
  // "::1".
  if (opts.host.size() > 1 && opts.host.front() == '[') opts.host = opts.host.substr(1, opts.host.size() - 2);
  opts.member_clusters = members;

  // Block the signals before threads start, so sigwait gets them.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

  auto server = vorn::sandbox::kube::ApiServer::Start(opts);
  if (!server.ok()) {
    std::cerr << "Error: " << server.status().message() << "\n";
    return 1;
  }
  for (const auto& s : services) {
    auto eq = s.find('=');
    // A missing '/' gives npos, which is greater than eq, so this one comparison refuses both
    // "web=host:1" and a slash that comes only after the '='.
    if (eq == std::string::npos || s.find('/') > eq) {
      std::cerr << "Error: --service-endpoint must be <namespace>/<name>=<host>:<port>\n";
      return 1;
    }
    (*server)->MapService(s.substr(0, eq), s.substr(eq + 1));
  }
  if (auto st = vorn::sandbox::crds::LoadProductResources(**server); !st.ok()) {
    std::cerr << "Error: " << st.message() << "\n";
    return 1;
  }
  vorn::sandbox::crds::RegisterOmbrixResources(**server);
  if (!seed.empty()) {
    if (auto st = vorn::sandbox::kube::LoadSeedDirectory(**server, seed); !st.ok()) {
      std::cerr << "Error: loading seed: " << st.message() << "\n";
      return 1;
    }
  }
  // Comes after the seed because a member without namespace "kubeedge" is skipped; a namespace
  // that the seed brings must exist by now.
  for (const auto& m : members) {
    if (auto st = vorn::sandbox::kube::SeedKubeEdgeSecrets((*server)->MemberCluster(m)); !st.ok()) {
      std::cerr << "Error: " << st.message() << "\n";
      return 1;
    }
  }
  std::string kubeconfig = (*server)->Kubeconfig();
  if (!kubeconfig_out.empty()) {
    // Whole or not at all: its appearance tells that the seed is loaded.
    const std::string partial = kubeconfig_out + ".partial";
    // The temporary stream is closed at the end of this statement, so the text is written out
    // before the rename.
    std::ofstream(partial) << kubeconfig;
    std::rename(partial.c_str(), kubeconfig_out.c_str());
  }
  // Flushed because main blocks next; a reader on a pipe would otherwise wait for text still in
  // the buffer.
  std::cout << kubeconfig << std::flush;
  LOG(INFO) << "serving the sandbox Kubernetes API at " << (*server)->URL();
  for (const auto& m : members) LOG(INFO) << "member cluster " << m << " at " << (*server)->URL(m);

  int sig = 0;
  // A signal that came during startup has stayed pending since the mask was set, and is taken here
  // at once.
  sigwait(&sigs, &sig);
  LOG(INFO) << "stopping on signal " << sig;
  (*server)->Stop();
  return 0;
}
