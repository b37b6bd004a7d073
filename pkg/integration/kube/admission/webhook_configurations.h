// Create-or-update and delete of webhook configurations, on the management
// cluster or on a member cluster.
#pragma once

#include <string>
#include <vector>

#include "absl/status/status.h"
#include "pkg/kubeclient/client/clientset.h"

namespace vorn::integration::kube::admission {

// Creates each configuration, or replaces the webhooks of the stored one and
// keeps its metadata. The first failure ends the call.
absl::Status RegisterValidateWebhook(const kubeclient::Context& ctx,
                                     const kubeclient::TypedClient<kubeclient::ValidatingWebhookConfiguration>& client,
                                     const std::vector<kubeclient::ValidatingWebhookConfiguration>& configurations);
absl::Status RegisterMutatingWebhook(const kubeclient::Context& ctx,
                                     const kubeclient::TypedClient<kubeclient::MutatingWebhookConfiguration>& client,
                                     const std::vector<kubeclient::MutatingWebhookConfiguration>& configurations);

// Deletes each; absent ones are logged and skipped. Returns the failures.
std::vector<absl::Status> RemoveValidateWebhook(
    const kubeclient::Context& ctx, const kubeclient::TypedClient<kubeclient::ValidatingWebhookConfiguration>& client,
    const std::vector<std::string>& names);
std::vector<absl::Status> RemoveMutatingWebhook(
    const kubeclient::Context& ctx, const kubeclient::TypedClient<kubeclient::MutatingWebhookConfiguration>& client,
    const std::vector<std::string>& names);

}  // namespace vorn::integration::kube::admission
