// The informer of one resource found by group, version and resource name,
// with a lister of its cached objects as stored.
#pragma once

#include <memory>

#include "pkg/kubeclient/client/informer_factory.h"
#include "pkg/kubeclient/machinery/scheme.h"

namespace vorn::kubeclient::inline client {

struct GenericInformer {
  std::shared_ptr<SharedIndexInformer> informer;
  GroupResource resource;

  const std::shared_ptr<SharedIndexInformer>& Informer() const { return informer; }
  GenericLister Lister() const {
    return GenericLister(informer->GetIndexer(), resource.group, resource.resource);
  }
};

}  // namespace vorn::kubeclient::client
