/*
 * Start builds the parts in the order they depend on each other: permission table, validation,
 * authorizer, pipeline with its services, gateway, listening server. The gateway and the step in
 * front of the handlers share one authorizer, so both decide from the same table and fake SDK. Do
 * and As then send real HTTP requests to the port. They read server_, so Start must have returned
 * OK first.
 */
#include "pkg/portune/testing/rest_stand.h"

#include <chrono>

#include "pkg/portune/authorization/call_authorizer.h"
#include "pkg/portune/grpcgateway/pipeline_upstream.h"
#include "pkg/portune/testing/fake_authz.h"

namespace vorn::portune::testing {

namespace gw = grpcgateway;
namespace {

using grpcserver::interceptor::Authorizer;
using grpcserver::interceptor::HttpMatch;

// Direct RPC calls refused, as in a program without their authorization.
class RestCallsOnly final : public Authorizer {
 public:
  explicit RestCallsOnly(std::shared_ptr<Authorizer> rest) : rest_(std::move(rest)) {}
  absl::StatusOr<domainobj::access::CompiledQuestion> Compile(const google::protobuf::MethodDescriptor& method) override {
    return rest_->Compile(method);
  }
  absl::Status Authorize(const domainobj::access::CompiledQuestion& method, const google::protobuf::Message& request,
                         domainobj::keys::CallContext& ctx, const HttpMatch* match) override {
    // A null match marks a call that did not come through a REST route. It is refused before rest_
    // sees it, whatever token it carries.
    if (match == nullptr) return absl::UnauthenticatedError("direct calls cannot be authorized");
    return rest_->Authorize(method, request, ctx, match);
  }
  absl::Status AuthorizePath(const HttpMatch& path, domainobj::keys::CallContext& ctx) override {
    return rest_->AuthorizePath(path, ctx);
  }

 private:
  std::shared_ptr<Authorizer> rest_;
};

// A test's upstream behind the authorization step the call pipeline would
// run first.
class AuthorizedUpstream final : public gw::mux::Upstream {
 public:
  AuthorizedUpstream(std::shared_ptr<gw::mux::Upstream> inner, std::shared_ptr<Authorizer> authorizer)
      : inner_(std::move(inner)), authorizer_(std::move(authorizer)) {}
  absl::Status Invoke(const gw::mux::Route& route, domainobj::keys::CallContext& ctx,
                      const google::protobuf::Message& request, google::protobuf::Message& response,
                      grpcserver::interceptor::RestHandOff& hand_off) override {
    // Compiles the question on each call, so a method whose question does not compile fails here
    // with that status and leaves hand_off.refused untouched.
    absl::StatusOr<domainobj::access::CompiledQuestion> question = authorizer_->Compile(*route.method);
    if (!question.ok()) return question.status();
    if (absl::Status st = authorizer_->Authorize(*question, request, ctx, &hand_off.match); !st.ok()) {
      // Marks the error as a refusal by the authorization, which tells it apart from an error that
      // inner_ returns with the same status code.
      hand_off.refused = true;
      return st;
    }
    return inner_->Invoke(route, ctx, request, response, hand_off);
  }
  absl::Status AuthorizeUndecoded(const gw::mux::Route& route, domainobj::keys::CallContext& ctx,
                                  const google::protobuf::Message& partial,
                                  grpcserver::interceptor::RestHandOff& hand_off) override {
    absl::StatusOr<domainobj::access::CompiledQuestion> question = authorizer_->Compile(*route.method);
    if (!question.ok()) return question.status();
    // Gives the verdict on a partly filled request and stops there: inner_ is not called, and
    // `refused` is left as it was.
    return authorizer_->Authorize(*question, partial, ctx, &hand_off.match);
  }
  bool AnswersFromCaches(const gw::mux::Route& route) override { return inner_->AnswersFromCaches(route); }

 private:
  std::shared_ptr<gw::mux::Upstream> inner_;
  std::shared_ptr<Authorizer> authorizer_;
};

}  // namespace

RestStand::~RestStand() {
  // server_ is null when Start never ran or failed before the port opened. Shutting down here
  // stops the server while the gateway and pipeline still exist.
  if (server_) server_->Shutdown();
}

absl::Status RestStand::Start(RestStandOptions options) {
  auto table = std::make_shared<FakeConfigMapReader>();
  // The table gets its content before the validation is built on it, so the wait below has
  // something to load.
  table->Set(options.permission_table);
  validation_ = std::make_shared<authorization::OmbrixValidation>(
      authorization::APIPermissionStore(table, "vorn-system", "api-permission-config"), GatewayView(sdk_),
      std::make_shared<FakeTokenVerifier>());
  if (!validation_->WaitUntilReady(std::chrono::seconds(10))) {
    return absl::DeadlineExceededError("the permission table did not load");
  }

  auto authorizer = std::make_shared<authorization::CallAuthorizer>(validation_);
  grpcserver::PipelineOptions pipeline_options;
  // The two branches have unrelated pointer types, so the first is converted to the base type
  // explicitly; without that the conditional has no common type.
  pipeline_options.authorizer = options.authorize_direct_calls
                                    ? std::shared_ptr<grpcserver::interceptor::Authorizer>(authorizer)
                                    : std::make_shared<RestCallsOnly>(authorizer);
  pipeline_ = std::make_shared<grpcserver::CallPipeline>(std::move(pipeline_options));
  if (options.register_services) options.register_services(pipeline_->Registry());
  // Returns the first registration error only; any others show up after that one is fixed. The
  // check comes before StartServing, so a broken table is never served.
  if (!pipeline_->Registry().Errors().empty()) return pipeline_->Registry().Errors().front();
  pipeline_->StartServing();

  gw_cfg_ = std::move(options.gateway);
  gw::GatewayDependencies deps;
  if (options.upstream) {
    // A test's upstream bypasses the pipeline and with it the pipeline's authorizer, so the
    // wrapper asks the same authorizer first.
    deps.upstream = std::make_shared<AuthorizedUpstream>(std::move(options.upstream), authorizer);
  } else {
    deps.upstream = std::make_shared<gw::PipelineUpstream>(pipeline_);
  }
  deps.authorizer = authorizer;
  deps.services = std::move(options.services);
  if (options.access_log) deps.log_formatter.logger = std::move(options.access_log);
  gateway_ = std::make_unique<gw::GRPCGateway>(gw_cfg_, std::move(deps));
  auto handler = gateway_->Route();
  if (!handler.ok()) return handler.status();
  auto listen = gw::GRPCGateway::ListenOptions(gw_cfg_);
  listen.host = "127.0.0.1";
  // Port 0 lets the system pick a free port, so several stands can run side by side; the chosen
  // one is read back through server_->Port().
  listen.port = 0;
  auto server = utils::httpserver::Server::Start(listen, *handler);
  if (!server.ok()) return server.status();
  server_ = std::move(*server);
  return absl::OkStatus();
}

HttpAnswer RestStand::Do(const std::string& method, const std::string& path, const std::string& body,
                         const std::vector<std::pair<std::string, std::string>>& headers) {
  grpcgateway::testing::HttpClient client(server_->Port());
  return client.Do(method, path, body, headers);
}

HttpAnswer RestStand::As(const std::string& user, const std::string& method, const std::string& path,
                         const std::string& body) {
  // As("ann", ...) sends "Bearer ann", the form under which the fake SDK knows a user.
  return Do(method, path, body, {{"Authorization", "Bearer " + user}});
}

}  // namespace vorn::portune::testing
