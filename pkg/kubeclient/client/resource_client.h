// The nine operations of one resource at the JSON level: the requests of the
// Kubernetes API conventions. Typed and dynamic clients are built on it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "pkg/kubeclient/client/rest_client.h"
#include "pkg/kubeclient/client/watch.h"
#include "pkg/kubeclient/machinery/json.h"
#include "pkg/kubeclient/machinery/options.h"

namespace vorn::kubeclient::inline client {

class ResourceClient {
 public:
  // ns is written into paths only for namespaced resources; empty means all
  // namespaces for List, Watch and DeleteCollection.
  ResourceClient(std::shared_ptr<RESTClient> rest, std::string resource, bool namespaced, std::string ns = "");

  absl::StatusOr<Json> Get(const Context& ctx, const std::string& name, const GetOptions& opts) const;
  absl::StatusOr<Json> List(const Context& ctx, const ListOptions& opts) const;
  // Sends the options with "watch" set.
  absl::StatusOr<std::unique_ptr<WatchStream>> Watch(const Context& ctx, ListOptions opts) const;
  // The body is sent as given.
  absl::StatusOr<Json> Create(const Context& ctx, const Json& body, const CreateOptions& opts) const;
  // The name is the body's metadata.name; the namespace the client's.
  absl::StatusOr<Json> Update(const Context& ctx, const Json& body, const UpdateOptions& opts) const;
  absl::StatusOr<Json> UpdateStatus(const Context& ctx, const Json& body, const UpdateOptions& opts) const;
  absl::Status Delete(const Context& ctx, const std::string& name, const DeleteOptions& opts) const;
  absl::Status DeleteCollection(const Context& ctx, const DeleteOptions& opts, const ListOptions& list_opts) const;
  absl::StatusOr<Json> Patch(const Context& ctx, const std::string& name, std::string_view patch_type, std::string data,
                             const PatchOptions& opts, const std::vector<std::string>& subresources = {}) const;

  const std::shared_ptr<RESTClient>& rest() const { return rest_; }
  const std::string& namespace_() const { return ns_; }

 private:
  RestRequest Base(std::string verb) const;
  static std::string NameOf(const Json& body);

  std::shared_ptr<RESTClient> rest_;
  std::string resource_;
  bool namespaced_;
  std::string ns_;
};

}  // namespace vorn::kubeclient::client
