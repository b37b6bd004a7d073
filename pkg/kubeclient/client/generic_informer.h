// The informer of one resource found by group, version and resource name,
// with a lister of its cached objects as stored.
#pragma once

#include <memory>

#include "pkg/integration/kube/informer_factory.h"
#include "pkg/integration/kuberecord/scheme.h"

namespace vorn::integration::kuberecord {

struct GenericInformer {
  std::shared_ptr<kube::SharedIndexInformer> informer;
  GroupResource resource;

  const std::shared_ptr<kube::SharedIndexInformer>& Informer() const { return informer; }
  kube::GenericLister Lister() const {
    return kube::GenericLister(informer->GetIndexer(), resource.group, resource.resource);
  }
};

}  // namespace vorn::integration::kuberecord
