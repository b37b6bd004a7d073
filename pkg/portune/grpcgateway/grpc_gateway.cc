#include "pkg/portune/grpcgateway/grpc_gateway.h"

#include "glog/logging.h"
#include "google/protobuf/descriptor.h"
#include "pkg/module/process.h"
#include "pkg/portune/grpcgateway/handler/healthz.h"
#include "pkg/portune/grpcgateway/middleware/authorize.h"
#include "pkg/portune/grpcgateway/middleware/recoverer.h"
#include "pkg/portune/grpcgateway/mux/errors.h"
#include "pkg/utils/httpserver/usable_cores.h"

namespace vorn::portune::grpcgateway {
namespace {

using utils::httpserver::Request;
using utils::httpserver::ResponseWriter;

void NotFound(ResponseWriter& w) {
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.SetStatus(404);
  w.Write("404 page not found\n");
}

std::string JoinSegments(const std::vector<std::string>& segments) {
  size_t size = segments.size();
  for (const std::string& s : segments) size += s.size();
  std::string out;
  out.reserve(size);
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(segments[i]);
  }
  return out;
}

// The whole path decoded; false on a malformed escape.
bool DecodePath(std::string_view path, std::string* out) {
  std::vector<std::string> segments;
  if (!mux::SplitEscapedPath(path, &segments)) return false;
  *out = JoinSegments(segments);
  return true;
}

// What the gateway serves, past a request's route match: the checks of its
// path, the middleware and the route's call, the Swagger UI and the probes.
struct Routes {
  // `api`: the path is under "/apis/", and `outcome` and `match` are what the
  // router made of it.
  void Serve(const Request& req, ResponseWriter& w, bool api, mux::MatchOutcome outcome,
             const mux::RouteMatch& match) const;

  std::shared_ptr<mux::ServeMux> mux;
  std::shared_ptr<middleware::Handler> apis;
  std::shared_ptr<middleware::Handler> swagger;  // null without the UI
  std::shared_ptr<middleware::Handler> probes;
};

void Routes::Serve(const Request& req, ResponseWriter& w, bool api, mux::MatchOutcome outcome,
                   const mux::RouteMatch& match) const {
  std::string decoded;
  // The router has decoded the path of a request it matched already.
  if (api && (outcome == mux::MatchOutcome::kMatched || outcome == mux::MatchOutcome::kNotFound ||
              outcome == mux::MatchOutcome::kMethodNotAllowed)) {
    decoded = JoinSegments(match.path_segments);
  } else if (!DecodePath(req.path, &decoded)) {
    w.SetHeader("Content-Type", "text/plain; charset=utf-8");
    w.SetHeader("Connection", "close");
    w.SetStatus(400);
    w.Write("400 Bad Request");
    return;
  }
  if (!IsCleanPath(req.path)) {
    if (const std::string clean = CleanPath(req.path); clean != req.path) {
      w.SetHeader("Location", req.query.empty() ? clean : clean + "?" + req.query);
      w.SetStatus(301);
      return;
    }
  }
  middleware::Exchange ex{req, &w, std::move(decoded)};
  const std::string_view path = req.path;
  if (api) {
    ex.outcome = outcome;
    ex.match = &match;
    (*apis)(ex);
    return;
  }
  if (swagger && path.starts_with("/swagger/")) {
    (*swagger)(ex);
    return;
  }
  if (path == "/healthz" || path == "/readyz") {
    if (req.method != "GET") {
      w.SetStatus(405);
      return;
    }
    (*probes)(ex);
    return;
  }
  NotFound(w);
}

}  // namespace

std::string CleanPath(std::string_view p) {
  if (p.empty()) return "/";
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (auto seg : parts) {
    out.push_back('/');
    out.append(seg);
  }
  if (out.empty()) out = "/";
  if (p.back() == '/' && out != "/") out.push_back('/');
  return out;
}

// Absolute, with no empty, "." or ".." segment (a trailing "/" apart).
bool IsCleanPath(std::string_view p) {
  if (p.empty() || p[0] != '/') return false;
  size_t i = 1;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    const std::string_view seg = p.substr(i, j - i);
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (j + 1 == p.size()) return true;  // the trailing "/"
    i = j + 1;
  }
  return true;
}

GRPCGateway::GRPCGateway(const domainobj::config::GRPCGatewayConfig& cfg, GatewayDependencies deps)
    : cfg_(cfg), deps_(std::move(deps)) {}

absl::Status GRPCGateway::RegisterAllServer(mux::ServeMux& mux,
                                            std::vector<const google::protobuf::ServiceDescriptor*>& services) {
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  std::string unlinked;
  for (const GRPCServiceInfo& row : deps_.services) {
    const google::protobuf::ServiceDescriptor* service = pool->FindServiceByName(row.service);
    if (service == nullptr) {
      // Its API module is not linked into this program: it has no routes.
      unlinked += (unlinked.empty() ? "" : ", ") + row.name;
      continue;
    }
    if (absl::Status st = mux.RegisterService(*service); !st.ok()) {
      return absl::Status(st.code(), "failed to register " + row.name + " handler: " + std::string(st.message()));
    }
    services.push_back(service);
  }
  if (!unlinked.empty()) LOG(WARNING) << "no REST routes for services that are not linked: " << unlinked;
  return absl::OkStatus();
}

absl::StatusOr<utils::httpserver::Handler> GRPCGateway::Route() {
  auto mux = std::make_shared<mux::ServeMux>(deps_.upstream);
  std::vector<const google::protobuf::ServiceDescriptor*> services;
  if (absl::Status st = RegisterAllServer(*mux, services); !st.ok()) return st;
  mux_ = mux;
  if (cfg_.swagger) swagger_ = std::make_shared<handler::LazySwaggerTree>(services);

  // Recovery, access log, authorization; the first outermost.
  std::vector<middleware::Middleware> layers = {middleware::Recoverer};
  if (cfg_.access_log) layers.push_back(middleware::RequestLogger(deps_.log_formatter));
  layers.push_back(middleware::AuthorizeUnrouted(deps_.authorizer));
  auto apis = std::make_shared<middleware::Handler>(middleware::Chain(layers, [mux](middleware::Exchange& ex) {
    mux->Serve(ex.request, *ex.writer, ex.outcome, *ex.match, ex.metadata);
  }));
  std::shared_ptr<middleware::Handler> swagger;
  if (swagger_) {
    swagger = std::make_shared<middleware::Handler>(middleware::Chain(layers, [tree = swagger_](middleware::Exchange& ex) {
      tree->Get().Serve(ex.request, *ex.writer);
    }));
  }
  auto probes = std::make_shared<middleware::Handler>(
      middleware::Chain(layers, [](middleware::Exchange& ex) { handler::SimpleHealthz(*ex.writer); }));

  // Started on the listener's I/O thread (see ListenOptions): what may wait
  // is handed to a worker, with its match, before any other work; calls
  // answered from caches, and answers to paths outside the API and the
  // Swagger UI, go out from there.
  auto routes = std::make_shared<const Routes>(Routes{mux, apis, swagger, probes});
  return [routes, upstream = deps_.upstream](const Request& req, ResponseWriter& w) {
    const bool api = req.path.starts_with("/apis/");
    mux::RouteMatch match;
    mux::MatchOutcome outcome = mux::MatchOutcome::kNotFound;
    if (api) {
      outcome = routes->mux->Match(req, &match);
      const bool at_once =
          outcome == mux::MatchOutcome::kMatched && upstream && upstream->AnswersFromCaches(*match.route);
      if (!at_once) {
        // The server keeps this handler, and so the routes, while a call runs.
        return w.HandOff([routes = routes.get(), &req, outcome, match = std::move(match)](ResponseWriter& later) {
          routes->Serve(req, later, true, outcome, match);
        });
      }
    } else if (routes->swagger && req.path.starts_with("/swagger/")) {
      return w.HandOff([routes = routes.get(), &req](ResponseWriter& later) {
        routes->Serve(req, later, false, mux::MatchOutcome::kNotFound, {});
      });
    }
    routes->Serve(req, w, api, outcome, match);
  };
}

utils::httpserver::ServerOptions GRPCGateway::ListenOptions(const domainobj::config::GRPCGatewayConfig& cfg) {
  utils::httpserver::ServerOptions o;
  o.host = "";
  o.port = static_cast<int>(cfg.port);
  o.read_header_timeout = cfg.read_timeout > 0 ? std::chrono::milliseconds(cfg.read_timeout) : std::chrono::seconds(1);
  o.read_body_timeout =
      cfg.read_body_timeout > 0 ? std::chrono::milliseconds(cfg.read_body_timeout) : std::chrono::seconds(60);
  // Bodies above the RPC's largest message are refused before they are read.
  o.max_body_bytes = 4u << 20;
  o.start_handlers_on_io_thread = true;
  // Calls answered from caches run on these threads: one per core the
  // process may use. A server's clients run on other cores, and there one
  // per core answers about half as many again per second as half as many
  // threads did, at the same CPU per call.
  o.io_threads = cfg.io_threads > 0 ? static_cast<int>(cfg.io_threads) : utils::httpserver::UsableCores();
  return o;
}

absl::StatusOr<utils::httpserver::HeldPort> GRPCGateway::BindPort(const domainobj::config::GRPCGatewayConfig& cfg) {
  const utils::httpserver::ServerOptions o = ListenOptions(cfg);
  return utils::httpserver::HeldPort::Bind(o.host, o.port);
}

void GRPCGateway::Start() {
  // Held from the start: nothing else takes the port while the routes build.
  if (!deps_.port.Held()) {
    auto held = BindPort(cfg_);
    if (!held.ok()) {
      LOG(INFO) << "starting grpc gateway [:" << cfg_.port << "] ...";
      LOG(ERROR) << held.status().message();
      module::ExitNow(1);
    }
    deps_.port = std::move(*held);
  }
  auto handler = Route();
  if (!handler.ok()) {
    LOG(ERROR) << handler.status().message();
    module::ExitNow(1);
  }
  LOG(INFO) << "starting grpc gateway [:" << cfg_.port << "] ...";
  auto server = utils::httpserver::Server::Start(std::move(deps_.port), ListenOptions(cfg_), std::move(*handler));
  if (!server.ok()) {
    LOG(ERROR) << server.status().message();
    module::ExitNow(1);
  }
  (*server)->Wait();
}

}  // namespace vorn::portune::grpcgateway
