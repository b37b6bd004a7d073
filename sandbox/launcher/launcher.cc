#include "sandbox/launcher/launcher.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "absl/strings/str_cat.h"
#include "nlohmann/json.hpp"
#include "pkg/domainobj/authn/jwt_signer.h"
#include "sandbox/launcher/child_process.h"
#include "sandbox/launcher/port_claims.h"
#include "sandbox/launcher/run_dir_lock.h"
#include "sandbox/launcher/sandbox_tokens.h"
#include "sandbox/launcher/seeded_users.h"
#include "yaml-cpp/yaml.h"

namespace vorn::sandbox::launcher {

namespace fs = std::filesystem;

namespace {

constexpr char kKeyId[] = "sandbox";
constexpr char kNamespace[] = "vorn-system";
// portune's admission serviceName; the launcher maps it to the webhook's port.
constexpr char kWebhookService[] = "vorn-portune";

// The calls the launcher suggests, all GETs, printed as curl commands and
// written to sandbox.env, so the end-to-end test makes exactly these.
struct ExampleCall {
  const char* env_key;  // the URL under VORN_SANDBOX_<env_key>
  const char* path;
  bool as_admin;  // else the plain user
  const char* note;
};
constexpr ExampleCall kExampleCalls[] = {
    {"ADMIN_CALL_URL", "/apis/system.vorn.io/v1alpha1/consts", true, "the defaults for a new edge unit"},
    // The seeded permission table lets only edge-unit creators list the
    // versions to install; the plain user only views.
    {"REFUSED_CALL_URL", "/apis/system.vorn.io/v1alpha1/kubeedge-versions", false,
     "403: the plain user may not create edge units"},
    {"WORKSPACES_CALL_URL", "/apis/core.vorn.io/v1alpha2/workspaces", false, "the plain user's workspaces"},
};

std::string Url(int port) { return absl::StrCat("http://127.0.0.1:", port); }
std::string Addr(int port) { return absl::StrCat("127.0.0.1:", port); }

// SIGINT or SIGTERM arrived (they are blocked and collected here).
bool StopRequested(const sigset_t& stop, std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
  timespec ts{static_cast<time_t>(wait.count() / 1000), static_cast<long>((wait.count() % 1000) * 1000000)};
  return sigtimedwait(&stop, nullptr, &ts) > 0;
}

class Launch {
 public:
  Launch(const LaunchOptions& o, const sigset_t& stop) : o_(o), stop_(stop) {}
  ~Launch() { StopAll(); }

  // False when start-up failed or was interrupted; the reason is printed.
  bool Start();
  int Supervise();

 private:
  bool Fail(const std::string& what) {
    std::cerr << "sandbox: " << what << "\n";
    return false;
  }
  std::string Program(const std::string& relative) const { return (fs::path(o_.build_dir) / relative).string(); }
  std::string Log(const std::string& name) const { return (fs::path(o_.run_dir) / "logs" / (name + ".log")).string(); }
  bool StartChild(const std::string& name, std::vector<std::string> argv);
  // Waits until `ready` holds; fails when the program ends, on time-out or stop.
  bool WaitFor(ChildProcess& child, const std::function<bool()>& ready, const std::string& what);
  bool PrepareRunDir();
  bool MakeTokens();
  std::vector<std::string> MemberClusters() const;
  void WriteConfigs();
  void Report();
  // The seeded users and what each may do, from the seed.
  void ReportUsers();
  void StopAll();

  const LaunchOptions& o_;
  const sigset_t& stop_;
  std::vector<std::unique_ptr<ChildProcess>> children_;
  // Held until the launcher ends, so no sandbox beside it picks these ports.
  PortClaims claims_;
  // Held from before the run directory is emptied until the launcher ends.
  std::optional<RunDirLock> run_dir_lock_;
  std::map<std::string, int> ports_;
  std::string admin_token_, user_token_;
  // Of every seeded user, by name.
  std::map<std::string, std::string> tokens_;
  bool rest_ready_ = false, ombrix_ready_ = false;
};

bool Launch::PrepareRunDir() {
  auto lock = RunDirLock::Acquire(o_.run_dir);
  if (!lock.ok()) return Fail(std::string(lock.status().message()));
  run_dir_lock_.emplace(std::move(*lock));
  if (auto st = run_dir_lock_->Empty(); !st.ok()) return Fail(std::string(st.message()));
  std::error_code ec;
  fs::create_directories(fs::path(o_.run_dir) / "logs", ec);
  fs::create_directories(fs::path(o_.run_dir) / "keys", ec);
  if (ec) return Fail(absl::StrCat("cannot make ", o_.run_dir, ": ", ec.message()));
  // The tokens and settings inside are the keys to the API: the owner's alone.
  if (chmod(o_.run_dir.c_str(), 0700) != 0) {
    return Fail(absl::StrCat("cannot make ", o_.run_dir, " private: ", std::strerror(errno)));
  }
  chmod((fs::path(o_.run_dir) / "keys").c_str(), 0700);
  return true;
}

bool Launch::MakeTokens() {
  auto key = NewSigningKey();
  if (!key.ok()) return Fail(std::string(key.status().message()));
  auto jwks = domainobj::authn::PublicJWKS(*key, kKeyId);
  if (!jwks.ok()) return Fail(std::string(jwks.status().message()));
  fs::path keys = fs::path(o_.run_dir) / "keys";
  {
    std::ofstream out(keys / "signing-key.pem");
    out << *key;
  }
  chmod((keys / "signing-key.pem").c_str(), 0600);
  std::ofstream(keys / "jwks.json") << jwks->dump(2) << "\n";
  fs::path tokens = fs::path(o_.run_dir) / "tokens";
  std::error_code ec;
  fs::create_directories(tokens, ec);
  if (ec) return Fail(absl::StrCat("cannot make ", tokens.string(), ": ", ec.message()));
  for (const SandboxUser& u : SeededUsers()) {
    auto token = TokenFor(*key, kKeyId, u, std::chrono::hours(24));
    if (!token.ok()) return Fail(absl::StrCat("cannot sign the token of ", u.name, ": ", token.status().message()));
    tokens_[u.name] = *token;
    std::ofstream(tokens / (u.name + ".token")) << *token << "\n";
  }
  admin_token_ = tokens_.at("admin");
  user_token_ = tokens_.at("user");
  return true;
}

std::vector<std::string> Launch::MemberClusters() const {
  std::vector<std::string> names;
  fs::path file = fs::path(o_.seed_dir) / "quarn" / "clusters.yaml";
  std::error_code ec;
  if (!fs::exists(file, ec)) return names;
  for (const auto& doc : YAML::LoadAllFromFile(file.string())) {
    if (doc["metadata"] && doc["metadata"]["name"]) names.push_back(doc["metadata"]["name"].as<std::string>());
  }
  return names;
}

bool Launch::StartChild(const std::string& name, std::vector<std::string> argv) {
  auto child = ChildProcess::Spawn(name, std::move(argv), Log(name));
  if (!child.ok()) return Fail(absl::StrCat(name, ": ", child.status().message()));
  children_.push_back(std::make_unique<ChildProcess>(std::move(*child)));
  return true;
}

bool Launch::WaitFor(ChildProcess& child, const std::function<bool()>& ready, const std::string& what) {
  auto deadline = std::chrono::steady_clock::now() + o_.timeout;
  while (!ready()) {
    if (auto st = child.Poll()) {
      return Fail(absl::StrCat(child.name(), " exited with status ", *st, " before ", what, "; the end of ",
                               child.log_file(), ":\n", child.LogTail()));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return Fail(absl::StrCat(child.name(), ": ", what, " did not happen within ", o_.timeout.count(), " s; see ",
                               child.log_file()));
    }
    if (StopRequested(stop_, std::chrono::milliseconds(50))) return Fail("stopped during start-up");
  }
  return true;
}

void Launch::WriteConfigs() {
  const auto& p = ports_;
  YAML::Node edgeunit;
  edgeunit["kubeedgeHelmRepo"] = "addon";
  edgeunit["kubeedgeImageRepo"] = "registry.sandbox.local/kubeedge";
  edgeunit["vornHelmRepo"] = "vorn";
  edgeunit["vornImageRepo"] = "registry.sandbox.local/vorn";
  std::string kubeconfig = (fs::path(o_.run_dir) / "kubeconfig").string();

  YAML::Node portune;
  portune["namespace"] = kNamespace;
  portune["modules"]["server"]["port"] = p.at("grpc");
  portune["modules"]["server"]["enableAudit"] = true;
  portune["modules"]["server"]["edgeunitConfig"] = edgeunit;
  portune["modules"]["gateway"]["enable"] = true;
  portune["modules"]["gateway"]["port"] = p.at("rest");
  portune["modules"]["gateway"]["accessLog"] = true;
  portune["modules"]["gateway"]["swagger"] = true;
  // The webhook keeps its certificates and configuration in the sandbox's
  // management cluster, which calls it for edge-unit writes.
  portune["modules"]["admission"]["enable"] = true;
  portune["modules"]["admission"]["port"] = p.at("admission");
  portune["modules"]["admission"]["serviceName"] = kWebhookService;
  portune["integration"]["quarn"]["endpoint"] = Addr(p.at("quarn"));
  portune["integration"]["ombrix"]["informerResyncSeconds"] = 10;
  portune["integration"]["ombrix"]["portune"]["endpoint"] = Addr(p.at("ombrix"));
  portune["integration"]["ombrix"]["auditlog"]["endpoint"] = Addr(p.at("ombrix"));
  portune["integration"]["ombrix"]["jwksFile"] = (fs::path(o_.run_dir) / "keys" / "jwks.json").string();
  portune["integration"]["kube"]["kubeconfig"] = kubeconfig;
  std::ofstream(fs::path(o_.run_dir) / "portune.yaml") << portune << "\n";

  YAML::Node stewel;
  stewel["namespace"] = kNamespace;
  stewel["manager"]["metricsAddress"] = "0";
  stewel["manager"]["healthProbe"] = Addr(p.at("stewel-health"));
  stewel["manager"]["edgeunitConfig"] = YAML::Clone(edgeunit);
  stewel["integration"]["kube"]["kubeconfig"] = kubeconfig;
  stewel["integration"]["quarn"]["endpoint"] = Addr(p.at("quarn"));
  std::ofstream(fs::path(o_.run_dir) / "stewel.yaml") << stewel << "\n";
}

bool Launch::Start() {
  // A sandbox that runs already keeps its port and its run directory: both
  // are claimed before anything of the run directory changes.
  if (o_.rest_port != 0 && !claims_.Claim(o_.rest_port)) {
    return Fail(absl::StrCat("port ", o_.rest_port, " is in use; pass --rest-port with a free port (0 picks one)"));
  }
  if (!PrepareRunDir() || !MakeTokens()) return false;
  std::vector<std::string> picked = {"kube",      "quarn",     "quarn-control",     "ombrix",        "ombrix-audits",
                                     "grpc",      "admission", "portune-profiling", "stewel-health", "stewel-profiling"};
  if (o_.rest_port != 0) {
    ports_["rest"] = o_.rest_port;
  } else {
    picked.push_back("rest");
  }
  for (const std::string& name : picked) {
    auto port = claims_.ClaimFree();
    if (!port.ok()) return Fail(std::string(port.status().message()));
    ports_[name] = *port;
  }
  WriteConfigs();

  // The Kubernetes API: management cluster and member clusters.
  std::vector<std::string> kube = {Program("sandbox/kube/sandbox-kube-apiserver"),
                                   "--listen", Addr(ports_["kube"]),
                                   "--seed", (fs::path(o_.seed_dir) / "kube").string(),
                                   "--kubeconfig-out", (fs::path(o_.run_dir) / "kubeconfig").string(),
                                   "--service-endpoint",
                                   absl::StrCat(kNamespace, "/", kWebhookService, "=", Addr(ports_["admission"]))};
  for (const auto& m : MemberClusters()) {
    kube.push_back("--member-cluster");
    kube.push_back(m);
  }
  if (!StartChild("kube-apiserver", kube)) return false;
  // It answers before its seed is loaded; the kubeconfig comes after the seed.
  const fs::path kubeconfig = fs::path(o_.run_dir) / "kubeconfig";
  auto seeded = [&] { return HttpStatus(ports_["kube"], "/api") != 0 && fs::exists(kubeconfig); };
  if (!WaitFor(*children_.back(), seeded, "answering on /api with its seed loaded")) {
    return false;
  }

  std::vector<std::string> quarn = {Program("sandbox/quarn/sandbox-quarn"),
                                    "--port", std::to_string(ports_["quarn"]),
                                    "--kube-url", Url(ports_["kube"]),
                                    "--seed", (fs::path(o_.seed_dir) / "quarn").string(),
                                    "--control-port", std::to_string(ports_["quarn-control"])};
  if (o_.auto_ready) quarn.push_back("--auto-ready");
  if (!StartChild("quarn", quarn)) return false;
  if (!WaitFor(*children_.back(),
               [&] { return TcpAnswers(ports_["quarn"]) && HttpStatus(ports_["quarn-control"], "/healthz") == 200; },
               "serving gRPC")) {
    return false;
  }

  // The global-management audit stand-in receives portune's audit records.
  std::string ombrix = Program("sandbox/ombrix/sandbox-ombrix-audit");
  if (access(ombrix.c_str(), X_OK) == 0) {
    if (!StartChild("ombrix", {ombrix, "--host", "127.0.0.1", "--grpc-port", std::to_string(ports_["ombrix"]),
                               "--http-port", std::to_string(ports_["ombrix-audits"])})) {
      return false;
    }
    if (!WaitFor(*children_.back(), [&] { return TcpAnswers(ports_["ombrix"]); }, "serving gRPC")) return false;
    ombrix_ready_ = true;
  }

  if (o_.portune) {
    if (!StartChild("portune", {Program("cmd/portune/portune"), "--config-file",
                                (fs::path(o_.run_dir) / "portune.yaml").string(), "--log-level",
                                std::to_string(o_.log_level), "--profiling-port",
                                std::to_string(ports_["portune-profiling"])})) {
      return false;
    }
    ChildProcess& portune = *children_.back();
    // The profiling listener opens once start-up is done and the modules run.
    if (!WaitFor(portune, [&] { return HttpStatus(ports_["portune-profiling"], "/debug/pprof/") != 0; },
                 "finishing start-up")) {
      return false;
    }
    // The gateway's probe needs no token but answers before the call
    // pipeline serves; until then an API call gets 503. The call below is
    // the administrator's, so it succeeds once REST serves, and no start
    // logs a refused call of its own. (portune's log is written by a thread
    // of its own, so its lines may come later than what the listeners
    // answer: start-up is judged by the listeners.)
    auto listening = [&] { return HttpStatus(ports_["rest"], "/readyz") == 200; };
    if (!WaitFor(portune, listening, "answering on /readyz")) return false;
    // The pipeline serves once the API-permission table is loaded, just
    // before the RPC port listens: wait for that port, so that the call
    // below is not refused (and logged) before.
    auto rpc_listening = [&] { return TcpAnswers(ports_["grpc"]); };
    if (!WaitFor(portune, rpc_listening, "listening on the RPC port")) return false;
    auto serving = [&] {
      int st = HttpStatus(ports_["rest"], "/apis/system.vorn.io/v1alpha1/consts", admin_token_);
      return st != 0 && st != 503;
    };
    if (!WaitFor(portune, serving, "serving REST")) return false;
    rest_ready_ = true;
  }
  if (o_.stewel) {
    if (!StartChild("stewel", {Program("cmd/stewel/stewel"), "--config-file",
                               (fs::path(o_.run_dir) / "stewel.yaml").string(), "--log-level",
                               std::to_string(o_.log_level), "--profiling-port",
                               std::to_string(ports_["stewel-profiling"])})) {
      return false;
    }
    // The probe listener comes up with the manager, after profiling; a slow
    // start (a sanitizer build) leaves a gap between the two.
    auto started = [&] {
      return HttpStatus(ports_["stewel-profiling"], "/debug/pprof/") != 0 &&
             HttpStatus(ports_["stewel-health"], "/readyz") == 200;
    };
    if (!WaitFor(*children_.back(), started, "finishing start-up")) {
      return false;
    }
  }
  Report();
  return true;
}

void Launch::Report() {
  std::string rest = Url(ports_["rest"]);
  fs::path run(o_.run_dir);
  std::ofstream(run / "admin.token") << admin_token_ << "\n";
  std::ofstream(run / "user.token") << user_token_ << "\n";
  // Exported, so that what a shell that read the file starts sees them too.
  std::ofstream env(run / "sandbox.env");
  auto line = [&env](std::string_view key, std::string_view value) {
    env << "export VORN_SANDBOX_" << key << "=" << value << "\n";
  };
  line("REST_URL", rest);
  line("REST_READY", rest_ready_ ? "true" : "false");
  line("GRPC_ADDRESS", Addr(ports_["grpc"]));
  line("KUBE_URL", Url(ports_["kube"]));
  line("KUBECONFIG", (run / "kubeconfig").string());
  // For kubectl too: without it, kubectl goes to localhost:8080, which may be
  // portune's REST port.
  env << "export KUBECONFIG=" << (run / "kubeconfig").string() << "\n";
  line("QUARN_ADDRESS", Addr(ports_["quarn"]));
  line("QUARN_CONTROL_URL", Url(ports_["quarn-control"]));
  line("OMBRIX_ADDRESS", Addr(ports_["ombrix"]));
  line("OMBRIX_READY", ombrix_ready_ ? "true" : "false");
  line("OMBRIX_AUDITS_URL", Url(ports_["ombrix-audits"]) + "/audits");
  line("STEWEL_HEALTH_URL", Url(ports_["stewel-health"]));
  line("ADMIN_TOKEN", admin_token_);
  line("USER_TOKEN", user_token_);
  for (const SandboxUser& u : SeededUsers()) line(TokenEnvKey(u), tokens_.at(u.name));
  for (const ExampleCall& call : kExampleCalls) line(call.env_key, rest + call.path);
  env.close();

  std::cout << "\nThe sandbox is running. Run directory: " << o_.run_dir << " (logs in " << (run / "logs").string()
            << ")\n\n";
  if (rest_ready_) {
    std::cout << "  REST API         " << rest << "\n"
              << "  Swagger UI       " << rest << "/swagger/\n";
  } else {
    std::cout << "  REST API         " << rest << "  (not served yet: this build of portune runs no gateway module)\n";
  }
  for (const auto& m : MemberClusters()) std::cout << "  member cluster   " << m << "\n";
  std::cout << "  gRPC API         " << Addr(ports_["grpc"]) << "\n"
            << "  Kubernetes API   " << Url(ports_["kube"]) << "\n"
            << "  kubeconfig       " << (run / "kubeconfig").string() << "\n"
            << "  settings         " << (run / "sandbox.env").string() << "  (addresses, tokens and KUBECONFIG, for a shell)\n"
            << "  quarn stand-in   " << Addr(ports_["quarn"]) << "  (control " << Url(ports_["quarn-control"]) << ")\n"
            << "  ombrix audit     "
            << (ombrix_ready_ ? Addr(ports_["ombrix"]) + "  (records " + Url(ports_["ombrix-audits"]) + "/audits)"
                           : std::string("(stand-in not built yet)"))
            << "\n\n"
            << "Tokens, valid for 24 hours, signed with this run's key (" << (run / "keys" / "jwks.json").string()
            << "):\n"
            << "  admin  " << admin_token_ << "\n"
            << "  user   " << user_token_ << "\n\n";
  ReportUsers();
  std::cout << "Try:\n"
            << "  ADMIN=$(cat " << (run / "admin.token").string() << ") USER_TOKEN=$(cat "
            << (run / "user.token").string() << ")\n";
  for (const ExampleCall& call : kExampleCalls) {
    std::cout << "  curl -s -w '\\n%{http_code}\\n' -H \"Authorization: Bearer "
              << (call.as_admin ? "$ADMIN" : "$USER_TOKEN") << "\" " << rest << call.path << "    # " << call.note
              << "\n";
  }
  std::cout << "\nPress Ctrl-C to stop.\n"
            << "sandbox ready" << std::endl;
}

void Launch::ReportUsers() {
  auto access = DescribeAccess((fs::path(o_.seed_dir) / "kube").string(), SeededUsers());
  if (!access.ok()) {
    std::cout << "Seeded users: " << access.status().message() << "\n\n";
    return;
  }
  for (const std::string& warning : access->warnings) std::cout << "Seeded users: warning: " << warning << "\n";
  std::cout << "Seeded users, each with a token in " << (fs::path(o_.run_dir) / "tokens" / "<name>.token").string()
            << " and as VORN_SANDBOX_TOKEN_<NAME> in sandbox.env:\n";
  for (const SandboxUser& u : SeededUsers()) {
    std::string name = u.name;
    name.resize(std::max<size_t>(name.size(), 9), ' ');
    std::cout << "  " << name << " " << access->users.at(u.name) << "\n";
  }
  std::cout << "\n";
}

int Launch::Supervise() {
  while (true) {
    if (StopRequested(stop_, std::chrono::milliseconds(500))) {
      std::cout << "stopping the sandbox" << std::endl;
      StopAll();
      return 0;
    }
    for (auto& c : children_) {
      if (auto st = c->Poll()) {
        std::cerr << "sandbox: " << c->name() << " exited with status " << *st << "; the end of " << c->log_file()
                  << ":\n"
                  << c->LogTail() << "\n";
        StopAll();
        return 1;
      }
    }
  }
}

void Launch::StopAll() {
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) (*it)->Stop();
  children_.clear();
  // The key signs tokens for this run only; a launcher that never held the
  // run directory leaves the key of the one that does.
  if (!run_dir_lock_) return;
  std::error_code ec;
  fs::remove(fs::path(o_.run_dir) / "keys" / "signing-key.pem", ec);
}

}  // namespace

int Run(const LaunchOptions& options) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  Launch launch(options, stop);
  if (!launch.Start()) return 1;
  return launch.Supervise();
}

}  // namespace vorn::sandbox::launcher
