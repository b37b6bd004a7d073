// The client of one group-version: it hands out the typed client of each of
// its kinds, all over the group's one REST client. A client set's group
// clients are instances of it with an accessor named after each kind.
#pragma once

#include <memory>
#include <string>
#include <type_traits>

#include "pkg/kubeclient/client/rest_client.h"
#include "pkg/kubeclient/client/typed_client.h"

namespace vorn::kubeclient::inline client {

template <KubeObject... Kinds>
class TypedGroupClient {
 public:
  template <class T>
  static constexpr bool kServes = (std::is_same_v<T, Kinds> || ...);

  explicit TypedGroupClient(std::shared_ptr<kubeclient::RESTClient> rest) : rest_(std::move(rest)) {}

  // A new typed client on every call; ns is used by namespaced kinds only.
  template <KubeObject T>
    requires kServes<T>
  TypedClient<T> Typed(std::string ns = "") const {
    return TypedClient<T>(rest_, std::move(ns));
  }
  const std::shared_ptr<kubeclient::RESTClient>& RESTClient() const { return rest_; }

 private:
  std::shared_ptr<kubeclient::RESTClient> rest_;
};

// The typed client of T from the first of the group clients that serves it,
// for code that is generic over the kinds of a client set.
template <KubeObject T, class Group, class... Rest>
TypedClient<T> TypedClientIn(std::string ns, const Group& group, const Rest&... rest) {
  if constexpr (Group::template kServes<T>) {
    return group.template Typed<T>(std::move(ns));
  } else if constexpr (sizeof...(Rest) > 0) {
    return TypedClientIn<T>(std::move(ns), rest...);
  } else {
    static_assert(Group::template kServes<T>, "no group client of the set serves the kind");
  }
}

}  // namespace vorn::kubeclient::client
