// Config maps and secrets share one behaviour; what differs between them is
// named here: the container-management messages and calls of each kind,
// its word in error texts, and the body its create and update requests
// carry.
#pragma once

#include "quarn.io/api/core/v1alpha1/configmap.pb.h"
#include "quarn.io/api/core/v1alpha1/secret.pb.h"
#include "quarn.io/api/v1alpha1/quarn_core.client.h"

namespace vorn::portune::biz::configresource {

namespace qcore = ::quarn::io::api::core::v1alpha1;
using CoreClient = ::quarn::io::api::v1alpha1::CoreClient;

// Gives ConfigResourceService what it needs to serve one kind of object: message types, client
// calls, RPC names and an error word. The service takes one of the two structs as its Kind
// parameter and reads the same member names from either, so a member the service uses has to exist
// in both. Everything is settled at compile time; Body is the one function, and it picks the typed
// object out of a create or update request.
struct ConfigMapKind {
  // Begins the service's error texts, as in "configmap name invalid" for a delete without a name.
  static constexpr char kWord[] = "configmap";
  using ListClusterRequest = qcore::ListClusterConfigMapsRequest;
  using ListClusterResponse = qcore::ListClusterConfigMapsResponse;
  using ListRequest = qcore::ListConfigMapsRequest;
  using ListResponse = qcore::ListConfigMapsResponse;
  using GetRequest = qcore::GetConfigMapRequest;
  using Object = qcore::ConfigMap;
  using GetJSONRequest = qcore::GetConfigMapJSONRequest;
  using GetJSONResponse = qcore::GetConfigMapJSONResponse;
  using CreateRequest = qcore::CreateConfigMapRequest;
  using CreateResponse = qcore::CreateConfigMapResponse;
  using UpdateRequest = qcore::UpdateConfigMapRequest;
  using UpdateResponse = qcore::UpdateConfigMapResponse;
  using DeleteRequest = qcore::DeleteConfigMapRequest;
  // Pointers to client methods, which the service hands to its forwarding helpers. The request and
  // response aliases above must fit the method's signature, or the service does not compile.
  static constexpr auto kListCluster = &CoreClient::ListClusterConfigMaps;
  static constexpr auto kList = &CoreClient::ListConfigMaps;
  static constexpr auto kGet = &CoreClient::GetConfigMap;
  static constexpr auto kGetJSON = &CoreClient::GetConfigMapJSON;
  static constexpr auto kCreate = &CoreClient::CreateConfigMap;
  static constexpr auto kUpdate = &CoreClient::UpdateConfigMap;
  static constexpr auto kDelete = &CoreClient::DeleteConfigMap;
  // The RPC names the service is registered under.
  static constexpr char kListClusterRPC[] = "ListClusterConfigMaps";
  static constexpr char kListRPC[] = "ListConfigMaps";
  static constexpr char kGetRPC[] = "GetConfigMap";
  static constexpr char kCreateRPC[] = "CreateConfigMap";
  static constexpr char kUpdateRPC[] = "UpdateConfigMap";
  static constexpr char kDeleteRPC[] = "DeleteConfigMap";
  // A template because create and update requests of both API versions come through here. It
  // returns a reference into the request, so the request must outlive its use.
  template <class Request>
  static const auto& Body(const Request& req) {
    return req.configmap();
  }
};

// Mirrors ConfigMapKind member for member; a change to a name there has to be made here too.
struct SecretKind {
  // Appears in texts such as "secret resource parse error: " followed by the encoder's message.
  static constexpr char kWord[] = "secret";
  using ListClusterRequest = qcore::ListClusterSecretsRequest;
  using ListClusterResponse = qcore::ListClusterSecretsResponse;
  using ListRequest = qcore::ListSecretsRequest;
  using ListResponse = qcore::ListSecretsResponse;
  using GetRequest = qcore::GetSecretRequest;
  using Object = qcore::Secret;
  using GetJSONRequest = qcore::GetSecretJSONRequest;
  using GetJSONResponse = qcore::GetSecretJSONResponse;
  using CreateRequest = qcore::CreateSecretRequest;
  using CreateResponse = qcore::CreateSecretResponse;
  using UpdateRequest = qcore::UpdateSecretRequest;
  using UpdateResponse = qcore::UpdateSecretResponse;
  using DeleteRequest = qcore::DeleteSecretRequest;
  // Each pointer must stay with the request type of the same operation: Create fills a
  // CreateRequest and passes it together with kCreate.
  static constexpr auto kListCluster = &CoreClient::ListClusterSecrets;
  static constexpr auto kList = &CoreClient::ListSecrets;
  static constexpr auto kGet = &CoreClient::GetSecret;
  static constexpr auto kGetJSON = &CoreClient::GetSecretJSON;
  static constexpr auto kCreate = &CoreClient::CreateSecret;
  static constexpr auto kUpdate = &CoreClient::UpdateSecret;
  static constexpr auto kDelete = &CoreClient::DeleteSecret;
  // These strings differ from the config map ones, so the one service template registers distinct
  // RPCs per kind.
  static constexpr char kListClusterRPC[] = "ListClusterSecrets";
  static constexpr char kListRPC[] = "ListSecrets";
  static constexpr char kGetRPC[] = "GetSecret";
  static constexpr char kCreateRPC[] = "CreateSecret";
  static constexpr char kUpdateRPC[] = "UpdateSecret";
  static constexpr char kDeleteRPC[] = "DeleteSecret";
  // The counterpart of configmap(): the differing field name is hidden here, so Create and Update
  // can encode either kind with the same code.
  template <class Request>
  static const auto& Body(const Request& req) {
    return req.secret();
  }
};

}  // namespace vorn::portune::biz::configresource
