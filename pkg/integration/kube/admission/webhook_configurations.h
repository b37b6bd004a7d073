// Create-or-update and delete of webhook configurations, on the management
// cluster or on a member cluster.
#pragma once

#include <string>
#include <vector>

#include "absl/status/status.h"
#include "pkg/integration/kube/clientset.h"

namespace vorn::integration::kube::admission {

// Creates each configuration, or replaces the webhooks of the stored one and
// keeps its metadata. The first failure ends the call.
absl::Status RegisterValidateWebhook(const Context& ctx, const TypedClient<ValidatingWebhookConfiguration>& client,
                                     const std::vector<ValidatingWebhookConfiguration>& configurations);
absl::Status RegisterMutatingWebhook(const Context& ctx, const TypedClient<MutatingWebhookConfiguration>& client,
                                     const std::vector<MutatingWebhookConfiguration>& configurations);

// Deletes each; absent ones are logged and skipped. Returns the failures.
std::vector<absl::Status> RemoveValidateWebhook(const Context& ctx,
                                                const TypedClient<ValidatingWebhookConfiguration>& client,
                                                const std::vector<std::string>& names);
std::vector<absl::Status> RemoveMutatingWebhook(const Context& ctx,
                                                const TypedClient<MutatingWebhookConfiguration>& client,
                                                const std::vector<std::string>& names);

}  // namespace vorn::integration::kube::admission
