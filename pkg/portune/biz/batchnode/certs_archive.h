// What an edge machine needs from the member cluster to join: the edge
// unit's join token, and an archive with a newly issued edge certificate,
// its key and the unit's CA certificate.
#pragma once

#include <map>
#include <string>

#include "absl/status/statusor.h"
#include "pkg/domainobj/keys/call_context.h"
#include "quarn.io/api/v1alpha1/quarn_core.client.h"

namespace vorn::portune::biz::batchnode {

using QuarnCore = ::quarn::io::api::v1alpha1::CoreClient;

// Archive member name → content.
using ArchiveMembers = std::map<std::string, std::string>;

inline constexpr char kServerCertMember[] = "certs/server.crt";
inline constexpr char kServerKeyMember[] = "certs/server.key";
inline constexpr char kRootCAMember[] = "ca/rootCA.crt";

// The "tokendata" of Secret kubeedge/tokensecret, base64-decoded when it
// decodes. Fails with the container-management service's code.
absl::StatusOr<std::string> GetKubeEdgeToken(const domainobj::keys::CallContext& ctx, QuarnCore& core,
                                             const std::string& cluster);

// A gzip-compressed ustar archive of the three members, from the CA of
// Secret kubeedge/casecret. A new key and certificate on every call.
absl::StatusOr<std::string> GetKubeEdgeCertsBuffer(const domainobj::keys::CallContext& ctx, QuarnCore& core,
                                                   const std::string& cluster);

// The three members from the CA Secret's data ("cadata" and "cakeydata",
// base64 of DER). Internal on undecodable or missing data or a failed
// signing.
absl::StatusOr<ArchiveMembers> BuildCertsData(const google::protobuf::Map<std::string, std::string>& ca_data);

// Regular files of mode 0600 owned by 0:0, stamped with the time of writing.
absl::StatusOr<std::string> WriteTarToBuffer(const ArchiveMembers& members);

}  // namespace vorn::portune::biz::batchnode
