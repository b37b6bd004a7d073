/*
 * Reads EdgeUnit objects from a lister and turns each write into the difference between two copies
 * of one object. Both patch methods end in Send, so a caller keeps the object as read unchanged
 * and edits a copy.
 */
#include "pkg/stewel/edgeunit/client/client.h"

#include "pkg/kubeclient/machinery/merge_patch.h"
#include "pkg/kubeclient/machinery/options.h"

namespace vorn::stewel::edgeunit::client {
namespace {

namespace kube = kubeclient;

constexpr char kMergePatchType[] = "application/merge-patch+json";

class CacheClient final : public Client {
 public:
  CacheClient(kube::Lister<EdgeUnit> cache, kube::TypedClient<EdgeUnit> api)
      : cache_(std::move(cache)), api_(std::move(api)) {}

  absl::StatusOr<EdgeUnit> Get(const Context&, const std::string& name) override {
    auto cached = cache_.Get(name);
    if (!cached.ok()) return cached.status();
    // This copies the object out, so a caller may edit the result without changing the one the
    // cache holds.
    return **cached;
  }
  absl::Status Patch(const Context& ctx, const EdgeUnit& original, const EdgeUnit& modified) override {
    return Send(ctx, original, modified, {});
  }
  absl::Status PatchStatus(const Context& ctx, const EdgeUnit& original, const EdgeUnit& modified) override {
    return Send(ctx, original, modified, {"status"});
  }

 private:
  absl::Status Send(const Context& ctx, const EdgeUnit& original, const EdgeUnit& modified,
                    const std::vector<std::string>& subresources) {
    std::string patch = MergePatchText(original, modified);
    // Nothing changed: no write, so no event either.
    if (patch == "{}") return absl::OkStatus();
    // The server's answer is dropped: Get shows the write only once the cache has caught up.
    auto out = api_.Patch(ctx, original.metadata.name, kMergePatchType, std::move(patch), {}, subresources);
    return out.status();
  }

  kube::Lister<EdgeUnit> cache_;
  kube::TypedClient<EdgeUnit> api_;
};

}  // namespace

std::shared_ptr<Client> NewClient(kube::Lister<EdgeUnit> cache, kube::TypedClient<EdgeUnit> api) {
  return std::make_shared<CacheClient>(std::move(cache), std::move(api));
}

// Only changed fields appear: a phase going from Pending to Failed gives
// {"status":{"phase":"Failed"}}, while a changed list is sent whole.
std::string MergePatchText(const EdgeUnit& original, const EdgeUnit& modified) {
  kube::Json a = original;
  kube::Json b = modified;
  return kube::DumpJson(kube::CreateMergePatch(a, b));
}

}  // namespace vorn::stewel::edgeunit::client
