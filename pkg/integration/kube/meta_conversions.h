// Object metadata and label selectors between the API's common messages and
// the Kubernetes forms. Times cross as whole Unix seconds.
#pragma once

#include <optional>

#include "common/v1alpha1/meta.pb.h"
#include "common/v1alpha1/objectmeta.pb.h"
#include "pkg/kubeclient/machinery/labels.h"
#include "pkg/kubeclient/machinery/meta.h"

namespace vorn::integration::kube {

namespace common = ::vorn::io::api::common::v1alpha1;

// A null input gives empty metadata; `cluster` and `selfLink` are dropped.
kubeclient::ObjectMeta ToKubeMetadata(const common::ObjectMeta* meta);
// A null input gives nullopt. An unset creation time gives -62135596800.
std::optional<common::ObjectMeta> ToProtoMetadata(const kubeclient::ObjectMeta* meta);
// The same, written into *out (on its arena), which must be empty.
void FillProtoMetadata(const kubeclient::ObjectMeta& meta, common::ObjectMeta* out);

// Operators by the table In, NotIn, Exists, DoesNotExist; another number
// gives "", another text In.
std::optional<kubeclient::LabelSelector> ToKubeLabelSelector(const common::LabelSelector* selector);
std::optional<common::LabelSelector> ToProtoLabelSelector(const kubeclient::LabelSelector* selector);

}  // namespace vorn::integration::kube
