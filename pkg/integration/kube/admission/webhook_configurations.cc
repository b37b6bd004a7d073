/*
 * Applies webhook configurations to a cluster and removes them, with one template for each
 * direction shared by the validating and mutating kinds. Registration reads each object by name,
 * then creates it or updates the stored copy, and stops at the first error. Removal goes through
 * the whole list and gathers the errors. The exported functions only choose the type and the kind
 * name used in messages.
 */
#include "pkg/integration/kube/admission/webhook_configurations.h"

#include "absl/strings/str_cat.h"
#include "glog/logging.h"
#include "pkg/kubeclient/machinery/status.h"

namespace vorn::integration::kube::admission {

using kubeclient::Context;
using kubeclient::IsApiNotFound;
using kubeclient::MutatingWebhookConfiguration;
using kubeclient::TypedClient;
using kubeclient::ValidatingWebhookConfiguration;
namespace {

// Puts context before the message and keeps the status code, so callers can still branch on the
// kind of failure. Meant for failures only: an absl::Status built with an OK code drops its
// message.
absl::Status Wrap(const std::string& msg, const absl::Status& cause) {
  return absl::Status(cause.code(), absl::StrCat(msg, ": ", std::string(cause.message())));
}

// Configurations handled before a failure stay applied, as nothing is rolled back. Calling again
// with the same list is fine, since those already present take the update path. A name listed
// twice is created by its first entry and updated by the second.
template <class T>
absl::Status Register(const Context& ctx, const TypedClient<T>& client, const std::vector<T>& configurations,
                      const std::string& kind) {
  for (const auto& configuration : configurations) {
    const std::string& name = configuration.metadata.name;
    auto stored = client.Get(ctx, name);
    // Only "not found" leads on to creation. Any other read error says nothing about whether the
    // object exists, so it ends the call.
    if (!stored.ok() && !IsApiNotFound(stored.status())) {
      return Wrap(absl::StrCat("failed to get ", kind, " ", name), stored.status());
    }
    if (!stored.ok()) {
      VLOG(3) << "Creating " << kind << ": " << name;
      auto created = client.Create(ctx, configuration);
      if (!created.ok()) return Wrap(absl::StrCat("failed to create ", kind, " ", name), created.status());
      continue;
    }
    // The object sent back is the one just read, with its webhooks swapped. Changed labels or
    // annotations in the given configuration therefore do not reach an object that already exists.
    stored->webhooks = configuration.webhooks;
    VLOG(3) << "Updating " << kind << ": " << name;
    auto updated = client.Update(ctx, *stored);
    if (!updated.ok()) return Wrap(absl::StrCat("failed to update ", kind, " ", name), updated.status());
  }
  return absl::OkStatus();
}

// One failed deletion does not keep the remaining names from being tried. An empty result means
// that each name was deleted or was already absent.
template <class T>
std::vector<absl::Status> Remove(const Context& ctx, const TypedClient<T>& client,
                                 const std::vector<std::string>& names, const std::string& kind) {
  std::vector<absl::Status> errs;
  for (const auto& name : names) {
    auto st = client.Delete(ctx, name);
    if (st.ok()) continue;
    if (IsApiNotFound(st)) {
      LOG(WARNING) << "the " << kind << " " << name << " not found, ignore delete";
      continue;
    }
    errs.push_back(Wrap(absl::StrCat("failed to delete ", kind, " ", name), st));
  }
  return errs;
}

}  // namespace

absl::Status RegisterValidateWebhook(const Context& ctx, const TypedClient<ValidatingWebhookConfiguration>& client,
                                     const std::vector<ValidatingWebhookConfiguration>& configurations) {
  // The kind text appears only in logs and errors; the typed client decides which resource is
  // touched.
  return Register(ctx, client, configurations, "ValidatingWebhookConfiguration");
}

absl::Status RegisterMutatingWebhook(const Context& ctx, const TypedClient<MutatingWebhookConfiguration>& client,
                                     const std::vector<MutatingWebhookConfiguration>& configurations) {
  return Register(ctx, client, configurations, "MutatingWebhookConfiguration");
}

std::vector<absl::Status> RemoveValidateWebhook(const Context& ctx,
                                                const TypedClient<ValidatingWebhookConfiguration>& client,
                                                const std::vector<std::string>& names) {
  return Remove(ctx, client, names, "ValidatingWebhookConfiguration");
}

std::vector<absl::Status> RemoveMutatingWebhook(const Context& ctx,
                                                const TypedClient<MutatingWebhookConfiguration>& client,
                                                const std::vector<std::string>& names) {
  return Remove(ctx, client, names, "MutatingWebhookConfiguration");
}

}  // namespace vorn::integration::kube::admission
