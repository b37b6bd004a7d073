// The shared informers of a typed client set: one informer per kind of the
// set, made over the set's typed client of the kind, and the lookup of a
// kind's informer by group, version and resource. A client set's factory is
// an instance of it with the set's accessor chains.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <type_traits>
#include <typeindex>

#include "absl/status/statusor.h"
#include "pkg/kubeclient/client/generic_informer.h"
#include "pkg/kubeclient/client/informer_factory.h"
#include "pkg/kubeclient/machinery/group_version.h"

namespace vorn::kubeclient::inline client {

// Set hands out the typed client of each of the kinds as
// Set::Typed<T>(namespace).
template <class Set, KubeObject... Kinds>
class TypedInformerFactory {
 public:
  using Options = SharedInformerFactory::Options;
  using NewInformerFunc = SharedInformerFactory::NewInformerFunc;

  TypedInformerFactory(std::shared_ptr<const Set> client, std::chrono::nanoseconds default_resync,
                       Options options = {})
      : client_(std::move(client)), factory_(default_resync, std::move(options)) {}

  // The informer and lister of one of the kinds; namespaced kinds list and
  // watch the factory's namespace.
  template <class T>
    requires(std::is_same_v<T, Kinds> || ...)
  KindInformer<T> Kind() {
    return KindInformer<T>(
        &factory_, [c = client_](const std::string& ns) { return c->template Typed<T>(ns); },
        factory_.options().namespace_);
  }

  // The shared informer of the kind with that group, version and resource,
  // the one Kind gives; for any other, the error "no informer found for
  // <group>/<version>, Resource=<resource>".
  absl::StatusOr<GenericInformer> ForResource(const GroupVersionResource& gvr) {
    std::shared_ptr<SharedIndexInformer> found;
    (void)((IsResource<Kinds>(gvr) && (found = Kind<Kinds>().Informer(), true)) || ...);
    if (!found) return absl::NotFoundError("no informer found for " + gvr.String());
    return GenericInformer{std::move(found), {gvr.group, gvr.resource}};
  }
  std::shared_ptr<SharedIndexInformer> InformerFor(std::type_index type, const NewInformerFunc& make) {
    return factory_.InformerFor(type, make);
  }
  // Starts the informers not yet started, each until stop is requested.
  void Start(std::stop_token stop) { factory_.Start(stop); }
  std::map<std::type_index, bool> WaitForCacheSync(std::stop_token stop) { return factory_.WaitForCacheSync(stop); }

 protected:
  // Later Starts do nothing; waits until every started informer has ended.
  // Factories that offer it make it public.
  void Shutdown() { factory_.Shutdown(); }
  SharedInformerFactory& factory() { return factory_; }

 private:
  template <class T>
  static bool IsResource(const GroupVersionResource& gvr) {
    constexpr const ResourceInfo& info = ResourceTraits<T>::kInfo;
    return gvr.group == info.group && gvr.version == info.version && gvr.resource == info.resource;
  }

  std::shared_ptr<const Set> client_;
  SharedInformerFactory factory_;
};

}  // namespace vorn::kubeclient::client
