// Registers the RPCs a service lists (ports::Rpc, in its static Rpcs()) on
// the service being registered: each name with its member function, on one
// object shared by all calls.
#pragma once

#include <memory>
#include <tuple>

#include "pkg/ports/rpc_list.h"
#include "pkg/portune/grpcserver/service_registry.h"

namespace vorn::portune::grpcserver {

template <class Service, class... Rpcs>
ServiceBuilder& HandleRpcs(ServiceBuilder& builder, const std::shared_ptr<Service>& impl,
                           const std::tuple<Rpcs...>& rpcs) {
  std::apply(
      [&](const auto&... rpc) {
        ((builder.Handle(rpc.name, impl, rpc.fn), rpc.answers_from_caches ? (void)builder.AnswersFromCaches(rpc.name)
                                                                          : void()),
         ...);
      },
      rpcs);
  return builder;
}

template <class Service, class... Rpcs>
ServiceBuilder& HandleRpcs(ServiceBuilder&& builder, const std::shared_ptr<Service>& impl,
                           const std::tuple<Rpcs...>& rpcs) {
  return HandleRpcs(builder, impl, rpcs);
}

template <class Service>
ServiceBuilder& HandleRpcs(ServiceBuilder&& builder, const std::shared_ptr<Service>& impl) {
  return HandleRpcs(builder, impl, Service::Rpcs());
}

}  // namespace vorn::portune::grpcserver
