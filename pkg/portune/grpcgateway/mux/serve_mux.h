// The generic REST-to-RPC transcoder: routes from the services' HTTP rules,
// requests built by reflection from the path, the query and the JSON body,
// answers in the REST JSON form (google.api.HttpBody raw).
#pragma once

#include <memory>
#include <string_view>

#include "absl/status/status.h"
#include "google/protobuf/descriptor.h"
#include "pkg/domainobj/keys/call_metadata.h"
#include "pkg/domainobj/keys/caller.h"
#include "pkg/portune/grpcgateway/mux/router.h"
#include "pkg/portune/grpcgateway/mux/server_metadata.h"
#include "pkg/portune/grpcgateway/mux/upstream.h"
#include "pkg/utils/httpserver/server.h"

namespace vorn::portune::grpcgateway::mux {

class ServeMux {
 public:
  explicit ServeMux(std::shared_ptr<Upstream> upstream);

  // Adds every route of the service (both bindings of every rule). Done
  // before serving starts.
  absl::Status RegisterService(const google::protobuf::ServiceDescriptor& service);

  MatchOutcome Match(std::string_view method, std::string_view escaped_path, RouteMatch* match) const {
    return router_.Match(method, escaped_path, match);
  }
  // The request's route, with the rules of form posts (a POST whose
  // Content-Type is exactly the form type): one with X-HTTP-Method-Override
  // is matched under the method it names, once its form parsed; one that no
  // POST route serves is served by the GET route of its path, if any.
  MatchOutcome Match(const utils::httpserver::Request& request, RouteMatch* match) const;

  // Answers a request: the routing error of `outcome`, or the call of the
  // matched route. `extra` holds the keys our own layers computed (audit,
  // identity); they replace whatever the header rules produced. Who calls
  // is the pipeline's authorization step's to find.
  void Serve(const utils::httpserver::Request& request, utils::httpserver::ResponseWriter& writer,
             MatchOutcome outcome, const RouteMatch& match, const domainobj::keys::CallMetadata& extra) const;

  const Router& router() const { return router_; }

 private:
  // Every path value into `message`; the first that does not read, after
  // the others are set.
  static absl::Status SetPathParams(const RouteMatch& match, google::protobuf::Message* message);
  absl::Status BuildRequest(const utils::httpserver::Request& request, const RouteMatch& match,
                            google::protobuf::Message* message) const;
  // What a request that does not read whole still says: its body where it
  // decodes, each path value and query key that reads.
  void BuildReadablePart(const utils::httpserver::Request& request, const RouteMatch& match,
                         google::protobuf::Message* message) const;
  void WriteResponse(const Route& route, const google::protobuf::Message& response, const ServerMetadata& sm,
                     utils::httpserver::ResponseWriter& writer) const;
  // The answer whose list items the handler gave as texts.
  void WriteAroundItems(const google::protobuf::Message& response, const domainobj::keys::RestText& text,
                        const ServerMetadata& sm,
                        utils::httpserver::ResponseWriter& writer) const;

  std::shared_ptr<Upstream> upstream_;
  Router router_;
};

}  // namespace vorn::portune::grpcgateway::mux
