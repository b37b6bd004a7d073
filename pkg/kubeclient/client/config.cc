/*
 * Turns a kubeconfig document, a service-account directory or a master address into a Config.
 * BuildConfigFromFlags picks the source; the file route reads the text and passes it to
 * ConfigFromKubeconfig, which follows current-context to a context, and from there to a cluster
 * and a user. Files named in the settings stay as paths, and token files are read here only to
 * fail early.
 */
#include "pkg/kubeclient/client/config.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "glog/logging.h"
#include "yaml-cpp/yaml.h"
#include "pkg/utils/boundedfile/bounded_file.h"
#include "pkg/utils/depthlimit/yaml_load.h"

namespace vorn::kubeclient::inline client {
namespace {

constexpr char kServiceAccountDir[] = "/var/run/secrets/kubernetes.io/serviceaccount";

// Joins without normalizing: base "/etc/kube" and "pki/ca.crt" give "/etc/kube/pki/ca.crt".
// Absolute paths stay as they are, and so does an empty path, which must remain empty to mean "not
// set". With no base the name stays relative to the working directory.
std::string Resolve(std::string_view base_dir, std::string path) {
  if (path.empty() || base_dir.empty() || path[0] == '/') return path;
  return (std::filesystem::path(base_dir) / path).string();
}

// A missing key, a non-scalar value and a node that is no mapping all read as "", so callers
// cannot tell absent from empty.
std::string Scalar(const YAML::Node& n, const char* key) {
  if (!n || !n.IsMap()) return "";
  auto v = n[key];
  if (!v || !v.IsScalar()) return "";
  return v.as<std::string>();
}

absl::StatusOr<std::string> DecodeData(const std::string& b64, std::string_view what) {
  std::string out;
  if (!absl::Base64Unescape(b64, &out)) return absl::InvalidArgumentError(absl::StrCat("illegal base64 data in ", std::string(what)));
  return out;
}

// Finds the entry of a named list ("clusters", "users", "contexts").
YAML::Node Named(const YAML::Node& root, const char* list, const std::string& name, const char* inner) {
  auto items = root[list];
  if (!items || !items.IsSequence()) return YAML::Node();
  // The first entry with the name wins; later duplicates are ignored.
  for (const auto& item : items) {
    // An entry that is no mapping names nothing (and cannot be indexed).
    if (item.IsMap() && Scalar(item, "name") == name) return item[inner];
  }
  return YAML::Node();
}

}  // namespace

absl::StatusOr<std::string> ReadFileContents(const std::string& path) {
  return utils::boundedfile::ReadBoundedFile(path);
}

absl::StatusOr<Config> ConfigFromKubeconfig(std::string_view text, std::string_view base_dir) {
  YAML::Node root;
  if (auto err = utils::depthlimit::LoadYaml(text, &root)) {
    return absl::InvalidArgumentError(absl::StrCat("couldn't get version/kind; json parse error: ", err->what()));
  }
  // An empty document gets the "no configuration" error, while a list or plain scalar falls
  // through to the "not a kubeconfig document" error below.
  if (!root || root.IsNull() || (root.IsMap() && root.size() == 0)) {
    return absl::InvalidArgumentError(
        "invalid configuration: no configuration has been provided, try setting KUBERNETES_MASTER environment variable");
  }
  if (!root.IsMap()) return absl::InvalidArgumentError("invalid configuration: not a kubeconfig document");
  std::string context_name = Scalar(root, "current-context");
  if (context_name.empty()) {
    return absl::InvalidArgumentError("invalid configuration: no configuration has been provided, try setting KUBERNETES_MASTER environment variable");
  }
  YAML::Node context = Named(root, "contexts", context_name, "context");
  if (!context || !context.IsMap()) return absl::InvalidArgumentError(absl::StrCat("context was not found for specified context: ", context_name));
  std::string cluster_name = Scalar(context, "cluster");
  YAML::Node cluster = Named(root, "clusters", cluster_name, "cluster");
  if (!cluster || !cluster.IsMap()) return absl::InvalidArgumentError(absl::StrCat("cluster has no server defined"));
  std::string user_name = Scalar(context, "user");
  YAML::Node user = Named(root, "users", user_name, "user");

  Config c;
  c.host = Scalar(cluster, "server");
  if (c.host.empty()) return absl::InvalidArgumentError("invalid configuration: cluster has no server defined");
  // Only the exact text "true" turns verification off; "True" or "yes" leaves it on.
  c.tls.insecure = Scalar(cluster, "insecure-skip-tls-verify") == "true";
  c.tls.server_name = Scalar(cluster, "tls-server-name");
  c.tls.ca_file = Resolve(base_dir, Scalar(cluster, "certificate-authority"));
  // Inline data does not clear the file name. Both are kept, and the HTTP client prefers the data
  // when it sets up a request.
  if (auto d = Scalar(cluster, "certificate-authority-data"); !d.empty()) {
    auto v = DecodeData(d, "certificate-authority-data");
    if (!v.ok()) return v.status();
    c.tls.ca_data = *v;
  }
  // A context without a matching user is accepted and yields settings without credentials.
  if (user && user.IsMap()) {
    c.tls.cert_file = Resolve(base_dir, Scalar(user, "client-certificate"));
    c.tls.key_file = Resolve(base_dir, Scalar(user, "client-key"));
    if (auto d = Scalar(user, "client-certificate-data"); !d.empty()) {
      auto v = DecodeData(d, "client-certificate-data");
      if (!v.ok()) return v.status();
      c.tls.cert_data = *v;
    }
    if (auto d = Scalar(user, "client-key-data"); !d.empty()) {
      auto v = DecodeData(d, "client-key-data");
      if (!v.ok()) return v.status();
      c.tls.key_data = *v;
    }
    c.bearer_token = Scalar(user, "token");
    c.bearer_token_file = Resolve(base_dir, Scalar(user, "tokenFile"));
    c.username = Scalar(user, "username");
    c.password = Scalar(user, "password");
    // Refused outright, even if the user entry also has a token or a certificate.
    if (user["exec"] || user["auth-provider"]) {
      return absl::UnimplementedError("invalid configuration: credential plugins (exec, auth-provider) are not supported");
    }
  }
  // Checks that the file can be read and discards the content. The path stays in the settings so
  // that each request can read the current token. An inline token takes precedence, so the file is
  // then not checked.
  if (c.bearer_token.empty() && !c.bearer_token_file.empty()) {
    auto tok = ReadFileContents(c.bearer_token_file);
    if (!tok.ok()) return tok.status();
  }
  return c;
}

absl::StatusOr<Config> ConfigFromKubeconfigFile(const std::string& path) {
  auto text = ReadFileContents(path);
  // Only the kubeconfig itself being absent is reworded here; a missing token file named inside it
  // keeps its own error.
  if (text.status().code() == absl::StatusCode::kNotFound) {
    return absl::NotFoundError(absl::StrCat("stat ", path, ": no such file or directory"));
  }
  if (!text.ok()) return text.status();
  // Relative names are resolved against the kubeconfig's directory. For a bare "config" the parent
  // is empty, and the names stay relative to the working directory, which is that same directory.
  return ConfigFromKubeconfig(*text, std::filesystem::path(path).parent_path().string());
}

absl::StatusOr<Config> InClusterConfigFrom(std::string_view host, std::string_view port, const std::string& dir) {
  if (host.empty() || port.empty()) {
    return absl::FailedPreconditionError(
        "unable to load in-cluster configuration, KUBERNETES_SERVICE_HOST and KUBERNETES_SERVICE_PORT must be defined");
  }
  std::string token_file = dir + "/token";
  // Read only to fail early when the token is missing; the settings carry the path, not the
  // content.
  auto token = ReadFileContents(token_file);
  if (!token.ok()) return token.status();
  Config c;
  bool v6 = host.find(':') != std::string_view::npos;
  c.host = absl::StrCat("https://", v6 ? "[" : "", std::string(host), v6 ? "]" : "", ":", std::string(port));
  c.bearer_token_file = token_file;
  std::string ca = dir + "/ca.crt";
  // A missing CA file is logged but not fatal; ca_file then stays empty.
  if (std::filesystem::exists(ca)) {
    c.tls.ca_file = ca;
  } else {
    LOG(ERROR) << "Expected to load root CA config from " << ca << ", but got err: open " << ca << ": no such file or directory";
  }
  return c;
}

absl::StatusOr<Config> InClusterConfig() {
  const char* host = std::getenv("KUBERNETES_SERVICE_HOST");
  const char* port = std::getenv("KUBERNETES_SERVICE_PORT");
  // getenv gives null for an unset variable, which cannot become a string_view, so it is passed as
  // "" and rejected there.
  return InClusterConfigFrom(host ? host : "", port ? port : "", kServiceAccountDir);
}

absl::StatusOr<Config> BuildConfigFromFlags(const std::string& master, const std::string& kubeconfig_path) {
  if (master.empty() && kubeconfig_path.empty()) {
    LOG(WARNING) << "Neither --kubeconfig nor --master was specified.  Using the inClusterConfig.  This might not work.";
    return InClusterConfig();
  }
  Config c;
  if (!kubeconfig_path.empty()) {
    auto loaded = ConfigFromKubeconfigFile(kubeconfig_path);
    if (!loaded.ok()) return loaded.status();
    c = *loaded;
  }
  // Only the host is replaced; credentials and TLS settings from the file remain. The file must
  // still name a server, since loading it fails otherwise. With master alone, the settings hold
  // nothing but the host.
  if (!master.empty()) c.host = master;
  return c;
}

std::string DefaultUserAgent() {
  std::string program = "unknown";
  std::error_code ec;
  // The error_code overload does not throw on a failed read, so the name then stays "unknown". A
  // binary called "manager" on x86-64 gives "manager/v0.0.0 (linux/amd64) kubernetes/unknown".
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) program = exe.filename().string();
#if defined(__aarch64__)
  const char* arch = "arm64";
#elif defined(__x86_64__)
  const char* arch = "amd64";
#else
  const char* arch = "unknown";
#endif
  return absl::StrCat(program, "/v0.0.0 (linux/", arch, ") kubernetes/unknown");
}

}  // namespace vorn::kubeclient::client
