// The typed client of one kind: the nine operations on records of T. Made
// per accessor call; it holds only a shared reference to its REST client.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "pkg/kubeclient/client/resource_client.h"
#include "pkg/kubeclient/machinery/resource.h"

namespace vorn::kubeclient::inline client {

// ResourceClient works in JSON, so each call that carries a record encodes it with Body, and
// Decode turns the reply into T or ListT.
template <KubeObject T, class ListT = ObjectList<T>>
class TypedClient {
 public:
  static constexpr const ResourceInfo& kInfo = ResourceTraits<T>::kInfo;
  using Object = T;
  using ListType = ListT;

  // ns is used by namespaced kinds only; empty means all namespaces.
  explicit TypedClient(std::shared_ptr<RESTClient> rest, std::string ns = "")
      : client_(std::move(rest), std::string(kInfo.resource), kInfo.namespaced, std::move(ns)) {}

  absl::StatusOr<T> Get(const Context& ctx, const std::string& name, const GetOptions& opts = {}) const {
    return Decode<T>(client_.Get(ctx, name, opts));
  }
  // A list that fails to decode gives an error, never a partial result.
  absl::StatusOr<ListT> List(const Context& ctx, const ListOptions& opts = {}) const {
    return Decode<ListT>(client_.List(ctx, opts));
  }
  // An error here means the watch didn't open. Objects are decoded later, one by one in
  // TypedWatch::Next, so a bad one shows up there as an ERROR event.
  absl::StatusOr<std::unique_ptr<TypedWatch<T>>> Watch(const Context& ctx, const ListOptions& opts = {}) const {
    auto w = client_.Watch(ctx, opts);
    if (!w.ok()) return w.status();
    return std::make_unique<TypedWatch<T>>(std::move(*w));
  }
  // The body carries this client's group-version and kind; obj is not changed.
  absl::StatusOr<T> Create(const Context& ctx, const T& obj, const CreateOptions& opts = {}) const {
    return Decode<T>(client_.Create(ctx, Body(obj), opts));
  }
  absl::StatusOr<T> Update(const Context& ctx, const T& obj, const UpdateOptions& opts = {}) const {
    return Decode<T>(client_.Update(ctx, Body(obj), opts));
  }
  // For a kind without status this method doesn't exist, and a call to it won't compile.
  absl::StatusOr<T> UpdateStatus(const Context& ctx, const T& obj, const UpdateOptions& opts = {}) const
    requires(kInfo.has_status)
  {
    return Decode<T>(client_.UpdateStatus(ctx, Body(obj), opts));
  }
  absl::Status Delete(const Context& ctx, const std::string& name, const DeleteOptions& opts = {}) const {
    return client_.Delete(ctx, name, opts);
  }
  absl::Status DeleteCollection(const Context& ctx, const DeleteOptions& opts, const ListOptions& list_opts) const {
    return client_.DeleteCollection(ctx, opts, list_opts);
  }
  // data is sent as given, without passing through Body, so it must already be in the format
  // patch_type names. The reply is decoded as T even when subresources are given.
  absl::StatusOr<T> Patch(const Context& ctx, const std::string& name, std::string_view patch_type, std::string data,
                          const PatchOptions& opts = {}, const std::vector<std::string>& subresources = {}) const {
    return Decode<T>(client_.Patch(ctx, name, patch_type, std::move(data), opts, subresources));
  }

  // NewListWatch opens its watch through this to get the raw stream and decode the events itself.
  const ResourceClient& resource_client() const { return client_; }

  // Static, so a body can be built without a client.
  static Json Body(const T& obj) {
    Json j = obj;
    return WithTypeMeta(j, kInfo.kind, kInfo.GroupVersion());
  }

 private:
  // A failed request's status is passed on unchanged, so callers can still tell its cause. A reply
  // that doesn't decode becomes an Internal error instead; after a Create, Update or Patch, the
  // server may already have made the change by then.
  template <class R>
  static absl::StatusOr<R> Decode(absl::StatusOr<Json> j) {
    if (!j.ok()) return j.status();
    R out;
    if (auto st = FromJson(*j, out); !st.ok()) {
      return absl::InternalError("couldn't decode " + std::string(kInfo.kind) + ": " + std::string(st.message()));
    }
    return out;
  }

  ResourceClient client_;
};

}  // namespace vorn::kubeclient::client
