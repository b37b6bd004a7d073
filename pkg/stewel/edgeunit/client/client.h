// The manager's client for EdgeUnit objects: reads from the informer cache,
// writes JSON merge patches computed between the object as read and a changed
// copy, without a resource-version precondition, so the later writer wins for
// each field it sets.
#pragma once

#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "pkg/kubeclient/client/http_client.h"
#include "pkg/kubeclient/client/typed_client.h"
#include "pkg/kubeclient/client/typed_informer.h"
#include "staging/src/vorn.io/api/crds/core/v1beta1/types.h"

namespace vorn::stewel::edgeunit::client {

using EdgeUnit = ::vorn::api::crds::core::v1beta1::EdgeUnit;
using Context = ::vorn::kubeclient::Context;

class Client {
 public:
  virtual ~Client() = default;
  // A copy of the cached object; absent gives the API's NotFound error.
  virtual absl::StatusOr<EdgeUnit> Get(const Context& ctx, const std::string& name) = 0;
  // Patches metadata and spec of the object; the status is not touched.
  virtual absl::Status Patch(const Context& ctx, const EdgeUnit& original, const EdgeUnit& modified) = 0;
  // Patches the status sub-resource.
  virtual absl::Status PatchStatus(const Context& ctx, const EdgeUnit& original, const EdgeUnit& modified) = 0;
};

// Reads through the lister, writes through the typed client.
std::shared_ptr<Client> NewClient(kubeclient::Lister<EdgeUnit> cache,
                                  kubeclient::TypedClient<EdgeUnit> api);

// The merge patch between the two objects' JSON forms; "{}" when equal.
std::string MergePatchText(const EdgeUnit& original, const EdgeUnit& modified);

}  // namespace vorn::stewel::edgeunit::client
