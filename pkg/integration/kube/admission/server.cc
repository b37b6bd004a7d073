/*
 * Starts the webhook's HTTPS listener in a fixed order: take the port, load the certificates, run
 * the init hook, then start serving. Each step ends the sequence on failure and adds its own
 * prefix to the error. Serve runs on top of Listen, which either binds the port itself or takes
 * one already held.
 */
#include "pkg/integration/kube/admission/server.h"

#include "absl/strings/str_cat.h"

namespace vorn::integration::kube::admission {

using kubeclient::Context;
namespace {

// Keeps the cause's status code, so callers can still branch on it. Meant for failed statuses: an
// OK code would drop the message.
absl::Status Wrap(const std::string& msg, const absl::Status& cause) {
  return absl::Status(cause.code(), absl::StrCat(msg, ": ", std::string(cause.message())));
}

}  // namespace

absl::StatusOr<utils::httpserver::HeldPort> Server::Bind() const {
  auto held = utils::httpserver::HeldPort::Bind(host, port);
  if (!held.ok()) return Wrap("failed to listen http tls server", held.status());
  return held;
}

absl::StatusOr<std::unique_ptr<utils::httpserver::Server>> Server::Listen(const Context& ctx,
                                                                          utils::httpserver::Handler handler) const {
  // Binding comes first, so a port that cannot be bound fails before a Secret is created or init
  // runs.
  auto held = Bind();
  if (!held.ok()) return held.status();
  return Listen(ctx, std::move(handler), std::move(*held));
}

absl::StatusOr<std::unique_ptr<utils::httpserver::Server>> Server::Listen(const Context& ctx,
                                                                          utils::httpserver::Handler handler,
                                                                          utils::httpserver::HeldPort held) const {
  absl::StatusOr<tls::ServingTLS> serving;
  // Configured files win over the Secret, and client may then be null.
  if (tls_config) {
    serving = tls::LoadLocalTLS(tls_config);
    if (!serving.ok()) return Wrap("failed to load local tls certs", serving.status());
  } else {
    if (!client) return absl::FailedPreconditionError("failed to load secret tls certs: no kubernetes client");
    serving = tls::LoadOrGenerateSecretTLS(ctx, *client, secret_tls);
    if (!serving.ok()) return Wrap("failed to load secret tls certs", serving.status());
  }
  // Runs before the server starts, because it needs the CA bundle just loaded; its failure means
  // that nothing is served. An unset init is skipped.
  if (init) {
    if (auto st = init(ctx, serving->ca_bundle); !st.ok()) return Wrap("failed to call admission init func", st);
  }
  utils::httpserver::ServerOptions options;
  // Sub-millisecond settings still bound the wait rather than lifting it.
  options.read_header_timeout = read_timeout.count() > 0
                                    ? std::chrono::ceil<std::chrono::milliseconds>(read_timeout)
                                    : std::chrono::milliseconds(std::chrono::seconds(5));
  // Rounding up matters for small values: 250 microseconds becomes 1 ms, where a plain cast would
  // give 0.
  options.read_body_timeout = read_body_timeout.count() > 0
                                  ? std::chrono::ceil<std::chrono::milliseconds>(read_body_timeout)
                                  : std::chrono::milliseconds(std::chrono::seconds(60));
  options.tls = serving->context;
  auto server = utils::httpserver::Server::Start(std::move(held), options, std::move(handler));
  if (!server.ok()) return Wrap("failed to listen http tls server", server.status());
  return server;
}

absl::Status Server::Serve(const Context& ctx, utils::httpserver::Handler handler) const {
  // Returns an error just for a failed start; once the wait ends the result is OK.
  auto server = Listen(ctx, std::move(handler));
  if (!server.ok()) return server.status();
  (*server)->Wait();
  return absl::OkStatus();
}

}  // namespace vorn::integration::kube::admission
