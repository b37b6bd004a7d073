/*
 * Reads the add-ons of a unit's member cluster and reports a change when they differ from those in
 * the unit's status. Handle stores its outcome in the object, and the other methods hand that
 * outcome to ForkJoin once the handlers have finished.
 */
#include "absl/strings/str_cat.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/integration/quarn/addons.h"
#include "pkg/stewel/edgeunit/job/edgeunitstatushandler/handler.h"

namespace vorn::stewel::edgeunit::job::edgeunitstatushandler {
namespace {

namespace quarn = integration::quarn;

class AddonsAsyncHandler final : public AsyncHandler {
 public:
  explicit AddonsAsyncHandler(std::shared_ptr<const quarn::Client> quarn) : quarn_(std::move(quarn)) {}

  void Handle(const Context& ctx, const EdgeUnit& unit) override {
    auto logger = ctx.logger.WithName("addon-async-handler");
    domainobj::keys::CallContext call;
    // Passes the pass's stop signal on to the remote call.
    call.cancelled = ctx.stop;
    auto addons = quarn::GetEdgeUnitAddons(call, *quarn_->addon_client, unit.spec.cluster_ref);
    if (!addons.ok()) {
      // Keeps the original status code and adds the unit's name to the message. Returning here
      // leaves modified_ false, so a failed read does not count as an empty add-on map.
      err_ = absl::Status(addons.status().code(), absl::StrCat("failed to get edgeunit ", unit.metadata.name,
                                                               " addons: ", std::string(addons.status().message())));
      return;
    }
    addons_ = std::move(*addons);
    // Compares the whole map, so an add-on that was added, removed or altered marks the unit as
    // modified.
    if (addons_ != unit.status.addons) {
      logger.V(3, "addon informations has changed, set modified flag");
      modified_ = true;
    }
  }
  absl::Status HandleError() const override { return err_; }
  bool Modified() const override { return modified_; }
  void SetEdgeUnitStatus(const Context&, EdgeUnit& unit) override { unit.status.addons = addons_; }

 private:
  std::shared_ptr<const quarn::Client> quarn_;
  absl::Status err_;
  bool modified_ = false;
  std::map<std::string, ::vorn::api::crds::core::v1beta1::EdgeUnitAddonInfo> addons_;
};

}  // namespace

std::unique_ptr<AsyncHandler> NewAddonsAsyncHandler(std::shared_ptr<const quarn::Client> quarn) {
  return std::make_unique<AddonsAsyncHandler>(std::move(quarn));
}

}  // namespace vorn::stewel::edgeunit::job::edgeunitstatushandler
